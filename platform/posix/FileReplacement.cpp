/*
 * Replaces a file through a temporary beside the file its path resolves to. Begin creates the
 * temporary exclusively, Write adds bytes to it, and Commit copies the old permission bits, syncs
 * it and renames it over the target. Abandon closes and removes an unfinished temporary, and the
 * destructor and a new Begin both call it. fd_ and temporary_ carry the state between these calls;
 * fd_ < 0 means no replacement is open, and Write and Commit then give REPLACE_IO.
 */
#include "platform/FileReplacement.h"

#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tevo {
namespace {

// The one place where errno becomes a replacement result.
int ResultFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return REPLACE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ELOOP:
      return REPLACE_DENIED;
    case ENOSPC:
    case EDQUOT:
      return REPLACE_NO_SPACE;
    default:
      return REPLACE_IO;
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int SyncRetrying(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return ResultFromErrno(errno);
  }
  return REPLACE_OK;
}

// Unique among the objects of this process; the process id keeps processes apart.
std::string TemporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  // Example: target /a/f in process 1234 gives /a/f.part-1234-0, then /a/f.part-1234-1; because
  // Begin opens with O_EXCL, a leftover file of the same name fails the open instead of being
  // reused.
  return target + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

CFileReplacement::~CFileReplacement() { Abandon(); }

int CFileReplacement::Begin(const std::string& path) {
  // A second Begin first drops any unfinished replacement, so its temporary does not linger.
  Abandon();
  // Through symbolic links to the file they name, as the lease file's saves.
  switch (CAtomicFile::ResolveLinks(path, &target_)) {
    case ATOMIC_OK:
      break;
    case ATOMIC_NOT_FOUND:
      return REPLACE_NOT_FOUND;
    case ATOMIC_DENIED:
      return REPLACE_DENIED;
    default:
      return REPLACE_IO;
  }
  const std::string temporary = TemporaryName(target_);
  int fd;
  do {
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ResultFromErrno(errno);
  fd_ = fd;
  temporary_ = temporary;
  return REPLACE_OK;
}

int CFileReplacement::Write(const void* data, size_t length) {
  if (fd_ < 0) return REPLACE_IO;
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd_, bytes + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ResultFromErrno(errno);
    }
    if (n == 0) return REPLACE_NO_SPACE;
    done += static_cast<size_t>(n);
  }
  return REPLACE_OK;
}

int CFileReplacement::Commit() {
  if (fd_ < 0) return REPLACE_IO;
  // An existing file's permission bits go over to its replacement.
  struct stat old;
  // When the target does not exist, stat fails and the new file keeps its creation mode; a failed
  // fchmod discards the temporary.
  if (stat(target_.c_str(), &old) == 0 && fchmod(fd_, old.st_mode & 07777) != 0) {
    const int result = ResultFromErrno(errno);
    Abandon();
    return result;
  }
  int result = SyncRetrying(fd_);
  if (close(fd_) != 0 && result == REPLACE_OK && errno != EINTR) result = ResultFromErrno(errno);
  // fd_ is cleared before the rename, so the Abandon on failure does not close the descriptor a
  // second time.
  fd_ = -1;
  if (result == REPLACE_OK && rename(temporary_.c_str(), target_.c_str()) != 0) result = ResultFromErrno(errno);
  if (result != REPLACE_OK) {
    Abandon();
    return result;
  }
  // Cleared so that a later Abandon or the destructor does not unlink the name after the rename
  // has moved the file to the target.
  temporary_.clear();
  // The rename itself is on disk once the folder is flushed.
  const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    SyncRetrying(folder);
    close(folder);
  }
  return REPLACE_OK;
}

void CFileReplacement::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace tevo
