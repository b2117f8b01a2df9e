#pragma once
// The built server program started by a test, with its output in files; killed
// at the end of the test when it is still running.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#ifndef TEVO_SERVER_BIN
#error "TEVO_SERVER_BIN must name the server program"
#endif

namespace tevo::test {

using namespace std::chrono_literals;

// A started server program with its output in files.
class ServerProcess {
 public:
  // `outputFd` >= 0 becomes the server's standard output instead of the
  // ".out" file (a pipe, for instance); the caller keeps its own copy.
  ServerProcess(const std::string& folder, const std::string& name,
                std::vector<std::string> args = {"--headless"}, int outputFd = -1)
      : out_(folder + "/" + name + ".out"), err_(folder + "/" + name + ".err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    std::string program = TEVO_SERVER_BIN;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // True while the process has not ended (reaping it when it has).
  bool Running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return false;
  }
  // The signal that ended it, 0 when none did (or it still runs).
  int Signal() const { return signal_; }

  // Waits for the end; returns the exit code, or -1 when it did not exit
  // normally within `limit`.
  int WaitExit(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (r < 0 || std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }

  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int signal_ = 0;
};

}  // namespace tevo::test
