#include "platform/Process.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The last part of a path: the bytes after its last '/'.
std::string LastPart(const char* path, size_t size) {
  size_t start = 0;
  for (size_t i = 0; i < size; ++i)
    if (path[i] == '/') start = i + 1;
  return std::string(path + start, size - start);
}

// The file name of a program from the target of its /proc/<pid>/exe link
// (`size` bytes, no terminating NUL). A program whose file was replaced or
// removed while it runs shows " (deleted)" after the path; it is still that
// program.
std::string NameFromExeLink(const char* link, size_t size) {
  static constexpr char kDeleted[] = " (deleted)";
  constexpr size_t kDeletedSize = sizeof kDeleted - 1;
  if (size >= kDeletedSize && std::memcmp(link + size - kDeletedSize, kDeleted, kDeletedSize) == 0)
    size -= kDeletedSize;
  return LastPart(link, size);
}

// The file name from the first argument of a /proc/<pid>/cmdline text
// (`size` bytes: arguments each ended by a NUL, the last one's NUL possibly
// cut off). Empty for a process without arguments (a kernel thread, a
// process that has ended).
std::string NameFromCommandLine(const char* text, size_t size) {
  const void* nul = std::memchr(text, '\0', size);
  const size_t first = nul ? size_t(static_cast<const char*>(nul) - text) : size;
  return LastPart(text, first);
}

// Up to `capacity` bytes from the start of the file at `path` into `buffer`;
// the count read, or -1 when it cannot be opened or read.
ssize_t ReadStart(const std::string& path, char* buffer, size_t capacity) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < capacity) {
    ssize_t n = read(fd, buffer + got, capacity - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  return ssize_t(got);
}

// The executable file name of process `pid`, or "" when it cannot be told.
std::string ProgramNameOf(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  char buffer[PATH_MAX];
  ssize_t n = readlink((folder + "/exe").c_str(), buffer, sizeof buffer);
  if (n > 0 && size_t(n) < sizeof buffer) return NameFromExeLink(buffer, size_t(n));
  n = ReadStart(folder + "/cmdline", buffer, sizeof buffer);
  if (n <= 0) return {};
  return NameFromCommandLine(buffer, size_t(n));
}

// Longest wait for the service manager's answer.
constexpr int kServiceQueryLimitMs = 5000;
// Bytes of that answer looked at; the rest is read and dropped.
constexpr size_t kServiceAnswerLimit = 4096;

// Characters a service name may hold; anything else cannot name a service
// (and keeps the name from being taken for an option).
bool IsServiceName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '@' || c == ':' || c == '\\';
    if (!ok) return false;
  }
  return true;
}

// Runs "systemctl is-active <unit>" with its output and error into one pipe.
// Its exit code (-1 when it could not be run or did not end in time) and
// the start of what it printed.
int QueryServiceManager(const std::string& unit, std::string* output) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  char program[] = "systemctl";
  char verb[] = "is-active";
  std::string unitArg = unit;
  char* const argv[] = {program, verb, unitArg.data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  if (spawned != 0) {
    close(pipefd[0]);
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServiceQueryLimitMs);
  bool inTime = true;
  char buffer[512];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      inTime = false;
      break;
    }
    pollfd p{pipefd[0], POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {  // no answer in time, or the wait itself failed
      inTime = false;
      break;
    }
    ssize_t n = read(pipefd[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // its end: the program has closed its output
    const size_t room = kServiceAnswerLimit - std::min(kServiceAnswerLimit, output->size());
    output->append(buffer, std::min(room, size_t(n)));
  }
  close(pipefd[0]);
  if (!inTime) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!inTime || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int CProcess::KillByName(const std::string& exeName) {
  if (exeName.empty()) return 0;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  std::vector<pid_t> pids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    pids.push_back(pid_t(pid));
  }
  closedir(d);
  std::sort(pids.begin(), pids.end());
  const pid_t self = getpid();
  for (pid_t pid : pids) {
    if (pid == self) continue;
    if (ProgramNameOf(pid) != exeName) continue;
    return kill(pid, SIGKILL) == 0 ? 1 : 0;
  }
  return 0;
}

int CProcess::ServiceState(const std::string& name) {
  if (!IsServiceName(name)) return 0;
  std::string output;
  const int exitCode = QueryServiceManager(name + ".service", &output);
  return ServiceStateFromQuery(exitCode, output);
}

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

bool CProcess::IsWritableFolder(const std::string& folder) {
  return !folder.empty() && access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string CProcess::UserConfigFolder() {
  const std::string xdg = Env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  const std::string home = Env("HOME");
  if (!home.empty() && home[0] == '/') return home + "/.config";
  return {};
}

std::string CProcess::Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace tevo
