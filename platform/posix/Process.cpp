#include "platform/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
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

// Standard streams of a detached program, in its child after fork: input
// from /dev/null, output and error to `output` (null: /dev/null).
// Async-signal-safe calls only.
void SetStandardStreams(const char* output) {
  int in = open("/dev/null", O_RDONLY);
  int out = output ? open(output, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600) : -1;
  if (out < 0) out = open("/dev/null", O_WRONLY);
  if (in >= 0 && in != 0) {
    dup2(in, 0);
    close(in);
  }
  if (out >= 0) {
    if (out != 1) dup2(out, 1);
    if (out != 2) dup2(out, 2);
    if (out > 2) close(out);
  }
}

// Marks every descriptor above standard error close-on-exec, so the program
// starts with only its standard streams whatever the caller had open.
// Async-signal-safe calls only.
void CloseOtherDescriptorsOnExec() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels without close_range: each descriptor up to the limit.
  rlimit limit{};
  rlim_t last = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < last)
    last = limit.rlim_cur;
  for (int fd = 3; fd < int(last); ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Signals as a freshly started program expects them: none blocked, none
// ignored (a caller that ignores SIGTERM or SIGPIPE passes that on to its
// children otherwise). Async-signal-safe calls only.
void ResetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &dfl, nullptr);
  }
}

}  // namespace

int CProcess::StartDetached(const std::string& path, const std::string& outputPath) {
  if (path.empty() || access(path.c_str(), X_OK) != 0) return PROC_NOT_FOUND;
  const char* output = outputPath.empty() ? nullptr : outputPath.c_str();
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
      // The pipe's write end is close-on-exec already; whatever else the
      // caller had open (its standard streams among them: a pipe to a
      // reader that waits for its end) is not the program's.
      SetStandardStreams(output);
      CloseOtherDescriptorsOnExec();
      ResetSignals();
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
