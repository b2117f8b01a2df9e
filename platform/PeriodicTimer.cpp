#include "platform/PeriodicTimer.h"

#include <utility>

namespace tevo {

CPeriodicTimer::~CPeriodicTimer() { Stop(); }

void CPeriodicTimer::Start(std::chrono::milliseconds period, std::function<void()> tick) {
  Stop();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this, period, tick = std::move(tick)] {
    // Each deadline follows the last one, so the period does not drift with
    // the time the calls take.
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      if (wake_.wait_until(hold, next, [this] { return stop_; })) return;
      hold.unlock();
      try {
        tick();
      } catch (...) {
        // A tick that failed (out of memory) is lost; the next one comes.
      }
      hold.lock();
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now + period;  // ticks missed while busy are not made up
    }
  });
}

void CPeriodicTimer::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace tevo
