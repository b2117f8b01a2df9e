// Stop requests through a self-pipe: the signal handler only writes one byte
// (async-signal-safe); a watcher thread reads it and calls the callback.

#include "platform/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace tevo {
namespace {

constexpr char kStopRequest = 'S';
constexpr char kEndWatch = 'E';

// Write end of the active watch's pipe, -1 when none; read by the handler.
std::atomic<int> g_signalFd{-1};

void OnStopSignal(int) {
  const int saved = errno;
  const int fd = g_signalFd.load();
  if (fd >= 0) {
    const char byte = kStopRequest;
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

class CPosixSignalWatch : public CSignalWatch {
 public:
  CPosixSignalWatch(int readFd, int writeFd, std::function<void()> onStop)
      : readFd_(readFd), writeFd_(writeFd), onStop_(std::move(onStop)) {}

  bool Install() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &oldInt_) != 0) return false;
    if (sigaction(SIGTERM, &action, &oldTerm_) != 0) {
      sigaction(SIGINT, &oldInt_, nullptr);
      return false;
    }
    installed_ = true;
    thread_ = std::thread([this] { Watch(); });
    return true;
  }

  ~CPosixSignalWatch() override {
    if (installed_) {
      sigaction(SIGINT, &oldInt_, nullptr);
      sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    if (thread_.joinable()) {
      const char byte = kEndWatch;
      while (write(writeFd_, &byte, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    g_signalFd.store(-1);
    close(readFd_);
    close(writeFd_);
  }

 private:
  void Watch() {
    for (;;) {
      char byte = 0;
      const ssize_t n = read(readFd_, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kEndWatch) return;
      try {
        if (onStop_) onStop_();
      } catch (...) {
        // The request could not be passed on (out of memory); the next one may.
      }
    }
  }

  int readFd_;
  int writeFd_;
  std::function<void()> onStop_;
  struct sigaction oldInt_ = {};
  struct sigaction oldTerm_ = {};
  bool installed_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CSignalWatch> CSignals::WatchStopRequests(std::function<void()> onStop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  // The handler must never block: its end of the pipe does not wait.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  int expected = -1;
  if (!g_signalFd.compare_exchange_strong(expected, fds[1])) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  auto watch = std::make_unique<CPosixSignalWatch>(fds[0], fds[1], std::move(onStop));
  if (!watch->Install()) return nullptr;  // the destructor releases the pipe and the slot
  return watch;
}

}  // namespace tevo
