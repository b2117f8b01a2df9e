#include "platform/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace tevo {
namespace {

class CFlockInstanceLock final : public CInstanceLock {
 public:
  explicit CFlockInstanceLock(int fd) : fd_(fd) {}
  ~CFlockInstanceLock() override { close(fd_); }

 private:
  int fd_;
};

// The one place where errno becomes a process result.
int ResultFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ENOEXEC:
      return PROC_NOT_FOUND;
    default:
      return PROC_EXEC_FAILED;
  }
}

}  // namespace

int CProcess::StartDetached(const std::string& path) {
  if (path.empty() || access(path.c_str(), X_OK) != 0) return PROC_NOT_FOUND;
  // A pipe closed on exec tells whether the program started: exec failure
  // writes errno into it.
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return PROC_SYSTEM;
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t child = fork();
  if (child < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return PROC_SYSTEM;
  }
  if (child == 0) {
    // Intermediate child: new session, then the program as its child, then
    // leave at once so the program is adopted by init and never becomes a
    // zombie of the caller. Only async-signal-safe calls from here on.
    close(pipefd[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      int err = errno;
      ssize_t w = write(pipefd[1], &err, sizeof err);
      (void)w;
      _exit(1);
    }
    if (grandchild == 0) {
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) {
        dup2(devnull, 0);
        if (devnull != 0) close(devnull);
      }
      execve(path.c_str(), argv, environ);
      int err = errno;
      ssize_t w = write(pipefd[1], &err, sizeof err);
      (void)w;
      _exit(127);
    }
    _exit(0);
  }
  close(pipefd[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = read(pipefd[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(pipefd[0]);
  if (n == sizeof err) return ResultFromErrno(err);
  return PROC_OK;
}

std::unique_ptr<CInstanceLock> CProcess::TryLockInstance(const std::string& runtimeDir,
                                                         const std::string& name, int* result) {
  std::string path = runtimeDir + "/" + name;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (result) *result = PROC_SYSTEM;
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (result) *result = err == EWOULDBLOCK ? PROC_OK : PROC_SYSTEM;
    return nullptr;
  }
  if (result) *result = PROC_OK;
  return std::make_unique<CFlockInstanceLock>(fd);
}

std::string CProcess::ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

std::string CProcess::ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

std::string CProcess::FolderOf(const std::string& path) {
  size_t pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string CProcess::Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace tevo
