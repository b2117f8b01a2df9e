#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tevo {
namespace {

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
    case ELOOP:  // the temporary name is a symbolic link: never followed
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

}  // namespace

std::string CAtomicFile::TemporaryPath(const std::string& path) { return path + ".tmp"; }

int CAtomicFile::Replace(const std::string& path, const void* data, size_t length) {
  if (path.empty() || (!data && length > 0)) return ATOMIC_IO;
  const std::string temporary = TemporaryPath(path);
  int fd;
  do {
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ResultFromErrno(errno);

  int result = WriteAll(fd, data, length);
  if (result == ATOMIC_OK) result = SyncRetrying(fd);
  // close may report a delayed write error (on network file systems); a
  // failed close also fails the replace. EINTR leaves the descriptor closed
  // on Linux, so it is not retried.
  if (close(fd) != 0 && result == ATOMIC_OK && errno != EINTR) result = ResultFromErrno(errno);
  if (result == ATOMIC_OK && rename(temporary.c_str(), path.c_str()) != 0) {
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
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    SyncRetrying(folder);
    close(folder);
  }
  return ATOMIC_OK;
}

}  // namespace tevo
