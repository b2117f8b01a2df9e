#pragma once
// The clock the link's time-outs, the worker's tick counter and the DNC
// stream's pauses are measured on: the monotonic clock in the server, a clock
// that tests move by hand so that a 4 s time-out takes no real time.
//
// Thread rules: Now may be called from any thread; SleepFor by the thread
// that waits.

#include <chrono>
#include <thread>

namespace tevo {

class ILinkClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ILinkClock() = default;
  virtual Clock::time_point Now() const = 0;
  // Lets `duration` pass (a real sleep on the monotonic clock).
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// The monotonic clock of the machine.
class CSteadyLinkClock final : public ILinkClock {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  // One shared instance: it has no state.
  static CSteadyLinkClock& Instance() {
    static CSteadyLinkClock clock;
    return clock;
  }
};

}  // namespace tevo
