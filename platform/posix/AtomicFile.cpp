#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tevo {
namespace {

// Links followed before a chain counts as a loop (the system's own limit).
constexpr int kMaxLinkHops = 40;

// The one place where errno becomes an atomic-file result.
int ResultFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ATOMIC_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ELOOP:  // the temporary name is a symbolic link (never followed), or links loop
      return ATOMIC_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ATOMIC_NO_SPACE;
    default:
      return ATOMIC_IO;
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether this process may create and rename files in `folder` (effective
// user and group, as the opens will be checked).
bool FolderWritable(const std::string& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether `path` is an existing regular file this process may write.
bool FileWritable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

int WriteAll(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ResultFromErrno(errno);
    }
    if (n == 0) return ATOMIC_NO_SPACE;  // the system took nothing and gave no reason
    done += static_cast<size_t>(n);
  }
  return ATOMIC_OK;
}

int SyncRetrying(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return ResultFromErrno(errno);
  }
  return ATOMIC_OK;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes `fd`; a failed close (a delayed write error on network file
// systems) becomes the result when there was none before. EINTR leaves the
// descriptor closed on Linux, so it is not retried.
int CloseChecked(int fd, int result) {
  if (close(fd) != 0 && result == ATOMIC_OK && errno != EINTR) return ResultFromErrno(errno);
  return result;
}

// Gives the new file the mode (and, where allowed, the owner) of the file it
// replaces. The owner is kept only where the process may set it (root saving
// another user's file); elsewhere the file stays the caller's.
int KeepAttributes(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return ResultFromErrno(errno);
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    // A refusal is not an error: the file then belongs to the saver.
    const int ignored = fchown(fd, old.st_uid, old.st_gid);
    (void)ignored;
  }
  // After the owner: a change of owner may clear set-id bits.
  if (fchmod(fd, old.st_mode & 07777) != 0) return ResultFromErrno(errno);
  return ATOMIC_OK;
}

// Writes the bytes over the existing file `target` from its start and cuts
// it to their length.
int OverwriteInPlace(const std::string& target, const void* data, size_t length) {
  const int fd = OpenRetrying(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ResultFromErrno(errno);
  int result = WriteAll(fd, data, length);
  if (result == ATOMIC_OK && ftruncate(fd, static_cast<off_t>(length)) != 0) result = ResultFromErrno(errno);
  if (result == ATOMIC_OK) result = SyncRetrying(fd);
  return CloseChecked(fd, result);
}

}  // namespace

std::string CAtomicFile::TemporaryPath(const std::string& path) { return path + ".tmp"; }

int CAtomicFile::ResolveLinks(const std::string& path, std::string* resolved) {
  std::string current = path;
  for (int hop = 0;; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      // Nothing there yet: the save creates it under this name.
      if (errno == ENOENT) break;
      return ResultFromErrno(errno);
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hop == kMaxLinkHops) return ResultFromErrno(ELOOP);
    char target[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), target, sizeof target);
    if (n < 0) return ResultFromErrno(errno);
    if (static_cast<size_t>(n) >= sizeof target) return ResultFromErrno(ENAMETOOLONG);
    const std::string next(target, static_cast<size_t>(n));
    // A relative target names a file beside the link.
    current = (!next.empty() && next[0] == '/') ? next : FolderOf(current) + "/" + next;
  }
  *resolved = current;
  return ATOMIC_OK;
}

int CAtomicFile::SaveWay(const std::string& path) {
  std::string target;
  if (path.empty() || ResolveLinks(path, &target) != ATOMIC_OK) return ATOMIC_SAVE_NONE;
  if (FolderWritable(FolderOf(target))) return ATOMIC_SAVE_WHOLE;
  return FileWritable(target) ? ATOMIC_SAVE_IN_PLACE : ATOMIC_SAVE_NONE;
}

int CAtomicFile::Replace(const std::string& path, const void* data, size_t length) {
  if (path.empty() || (!data && length > 0)) return ATOMIC_IO;
  std::string target;
  int result = ResolveLinks(path, &target);
  if (result != ATOMIC_OK) return result;
  const std::string temporary = TemporaryPath(target);
  struct stat old;
  const bool replacing = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  const int fd = OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    result = ResultFromErrno(errno);
    // The folder takes no new file, but the file itself may be writable:
    // overwrite it in place rather than lose every save. A temporary name
    // taken by something else is no reason to: that still fails.
    if (result == ATOMIC_DENIED && replacing && !FolderWritable(FolderOf(target)) && FileWritable(target)) {
      return OverwriteInPlace(target, data, length);
    }
    return result;
  }

  result = replacing ? KeepAttributes(fd, old) : ATOMIC_OK;
  if (result == ATOMIC_OK) result = WriteAll(fd, data, length);
  if (result == ATOMIC_OK) result = SyncRetrying(fd);
  result = CloseChecked(fd, result);
  if (result == ATOMIC_OK && rename(temporary.c_str(), target.c_str()) != 0) {
    result = ResultFromErrno(errno);
  }
  if (result != ATOMIC_OK) {
    unlink(temporary.c_str());
    return result;
  }

  // Flush the folder so the new name survives a power loss. The replace has
  // already happened here: a file system that cannot sync a folder (or a
  // folder that cannot be opened) still leaves either the old or the new file
  // after a crash, so this step is best effort and not reported.
  const int folder = OpenRetrying(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    SyncRetrying(folder);
    close(folder);
  }
  return ATOMIC_OK;
}

}  // namespace tevo
