#pragma once
// The worker's tick counter: the number of 1 ms ticks since it was last
// reset, while the tick timer runs (0 while it does not). Counted from the
// monotonic clock instead of a thread that adds 1 every millisecond, so an
// idle server does not wake a thousand times a second; the worker sleeps
// until the tick it waits for.
//
// The time comes from a link clock: the monotonic clock unless a test hands
// it one that it moves by hand.
//
// Thread rules: SetClock before Start; Start from start-up; Reset and the
// reads from the worker; all fields atomic.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "server/transport/LinkClock.h"

namespace tevo {

class CTickClock {
 public:
  using Clock = ILinkClock::Clock;

  void SetClock(const ILinkClock& clock) { clock_ = &clock; }

  // Starts the timer (counting from now).
  void Start() {
    Reset();
    running_.store(true);
  }
  bool Running() const { return running_.load(); }
  void Reset() { resetAt_.store(clock_->Now().time_since_epoch().count()); }
  // Ticks since the last reset; 0 while the timer does not run.
  uint32_t Ticks() const {
    if (!running_.load()) return 0;
    const auto since = clock_->Now() - Clock::time_point(Clock::duration(resetAt_.load()));
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  // Milliseconds until the count reaches `ticks`; -1 while the timer does not
  // run (it never will by itself).
  int MsUntil(uint32_t ticks) const {
    if (!running_.load()) return -1;
    const uint32_t now = Ticks();
    return now >= ticks ? 0 : static_cast<int>(ticks - now);
  }

 private:
  const ILinkClock* clock_ = &CSteadyLinkClock::Instance();
  std::atomic<bool> running_{false};
  std::atomic<Clock::rep> resetAt_{0};
};

}  // namespace tevo
