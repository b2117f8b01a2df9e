#pragma once
// A link clock that moves only when told: by Advance, by SleepFor, or by a
// scripted transport that lets time pass while the link waits. Four seconds
// of link time-out then cost no real time.

#include <atomic>
#include <chrono>

#include "server/transport/LinkClock.h"

namespace tevo::rig {

class CManualClock final : public ILinkClock {
 public:
  CManualClock() : now_(Clock::time_point(std::chrono::hours(1)).time_since_epoch().count()) {}

  Clock::time_point Now() const override { return Clock::time_point(Clock::duration(now_.load())); }
  void SleepFor(std::chrono::milliseconds duration) override { Advance(duration); }

  void Advance(Clock::duration by) { now_.fetch_add(by.count()); }
  // Moves the clock to `when` unless it is already past it.
  void AdvanceTo(Clock::time_point when) {
    auto now = now_.load();
    while (now < when.time_since_epoch().count() && !now_.compare_exchange_weak(now, when.time_since_epoch().count())) {
    }
  }

 private:
  std::atomic<Clock::rep> now_;
};

}  // namespace tevo::rig
