#pragma once
// A rig for whole-system runs with HMI processes: a private folder that is
// the runtime folder, configuration folder and loopback network of every
// server started from this process (by hand or by InitBoard), vrcctl runs
// with their output captured, and the server found through its window.
// Without GoogleTest, so that load benches use it too. Linux only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"
#include "tests/support/Loopback.h"
#include "tests/support/LoopbackNetwork.h"

extern char** environ;

namespace tevo::e2e {

using namespace std::chrono_literals;

// What a finished vrcctl run gave.
struct HmiRun {
  bool ended = false;   // it exited and its output pipe reached its end in time
  int exitCode = -1;    // its exit code; -1 when killed or not ended
  std::string output;   // standard output and error together
};

// Starts `program` with `args`, standard input /dev/null and standard output
// and error into a pipe whose read end goes to *readEnd (close-on-exec).
// The child's pid, or -1.
inline pid_t StartWithPipe(const std::string& program, const std::vector<std::string>& args, int* readEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *readEnd = fds[0];
  return pid;
}

// Reads `fd` until its end or `limit`; closes it. True when the end came.
inline bool ReadToEnd(int fd, std::string* out, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) {
      close(fd);
      return true;
    }
    if (n < 0) break;
    out->append(buf, size_t(n));
  }
  close(fd);
  return false;
}

// Waits for child `pid` for up to `limit`; its exit code, -1 when it was
// killed or did not end (it is then killed and reaped).
inline int WaitChild(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Runs vrcctl with `args` to its end: its output must end and it must exit
// within `limit`.
inline HmiRun RunVrcctl(const std::vector<std::string>& args, std::chrono::milliseconds limit = 30s) {
  HmiRun run;
  int fd = -1;
  const pid_t pid = StartWithPipe(VRCCTL_BIN, args, &fd);
  if (pid < 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const bool outputEnded = ReadToEnd(fd, &run.output, limit);
  const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  run.exitCode = WaitChild(pid, outputEnded ? std::max(limit - used, std::chrono::milliseconds(1000)) : 0ms);
  run.ended = outputEnded && run.exitCode >= 0;
  return run;
}

// Waits until vrcctl lists one controller (it has identified itself to the
// server), then links it over LAN with vrcctl: link-type 0, open-link `id`.
// True when each step succeeded.
inline bool LinkControllerWithVrcctl(int id) {
  bool listed = false;
  for (int i = 0; i < 100 && !listed; ++i) {
    listed = RunVrcctl({"clients"}).output.find("1 controller(s)") != std::string::npos;
    if (!listed) std::this_thread::sleep_for(20ms);
  }
  return listed && RunVrcctl({"link-type", "0"}).exitCode == 0 &&
         RunVrcctl({"open-link", std::to_string(id)}).exitCode == 0;
}

// The pid of a live process from a window address (<folder>/<pid>.<n>).
inline pid_t PidOfWindow(const WindowHandle& window) {
  if (window.IsNull()) return 0;
  const std::string name = std::filesystem::path(window.id).filename().string();
  return pid_t(std::atol(name.c_str()));
}

// True when `pid` has ended (gone, or a zombie nobody reaps).
inline bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

inline bool WaitEnded(pid_t pid, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The private folder and the environment that keeps every server started
// from this process inside it and on loopback. The server it finds running
// at the end is stopped.
class CHmiRig {
 public:
  CHmiRig() {
    char pattern[] = "/tmp/hmi.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root_ = pattern;
    runtime_ = root_ + "/rt";
    lanPort_ = rig::FreeLoopbackPort();
    setenv("TEVO_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("TEVO_LAN_PORT", std::to_string(lanPort_).c_str(), 1);
    setenv("TEVO_SERVER_PATH", TEVO_SERVER_BIN, 1);
    ready_ = rig::SetLoopbackNetwork(root_);
  }
  ~CHmiRig() {
    StopServer();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  CHmiRig(const CHmiRig&) = delete;
  CHmiRig& operator=(const CHmiRig&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Root() const { return root_; }
  const std::string& Runtime() const { return runtime_; }
  uint16_t LanPort() const { return lanPort_; }
  // The output file of a server that the library started.
  std::string ServerLog() const { return runtime_ + "/TEVO_SERVER.log"; }

  // The process behind the live server window; 0 when there is none.
  static pid_t ServerPid() { return PidOfWindow(CWindowBus::FindWindow(msg::kServerWindowTitle)); }
  static pid_t WaitForServer(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    pid_t pid = ServerPid();
    while (pid == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
      pid = ServerPid();
    }
    return pid;
  }

  // Asks the running server to end and waits for it; true when none is left.
  static bool StopServer() {
    const pid_t pid = ServerPid();
    if (pid <= 0) return true;
    kill(pid, SIGTERM);
    if (WaitEnded(pid)) return true;
    kill(pid, SIGKILL);
    return WaitEnded(pid);
  }

  // The lines of the started server's log that report a sanitizer finding
  // (in sanitizer builds the server writes them there); empty when none.
  std::string SanitizerReports() const {
    std::istringstream log(ReadFile(ServerLog()));
    std::string line, found;
    while (std::getline(log, line))
      if (line.find("Sanitizer") != std::string::npos || line.find("runtime error") != std::string::npos)
        found += line + "\n";
    return found;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string root_;
  std::string runtime_;
  uint16_t lanPort_ = 0;
  bool ready_ = false;
};

}  // namespace tevo::e2e
