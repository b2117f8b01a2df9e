#pragma once
// The main window's once-a-second timer. Like a window timer, at most one
// tick waits in the window's queue: while the window thread is busy (a link
// exchange, a client that takes its time) missed ticks are not stored up, so
// they never run back to back as a burst when the thread is free again.
//
// Thread rules: Start and Stop on one thread; Acknowledge on the window
// thread when it handles the tick.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/PeriodicTimer.h"
#include "platform/WindowBus.h"

namespace tevo {

class CWindowTimer {
 public:
  // Posts `message` (wParam = `id`) to `window` every `period`.
  void Start(const WindowHandle& window, uint32_t message, uintptr_t id, std::chrono::milliseconds period);
  void Stop() { timer_.Stop(); }
  // The posted tick was taken from the queue; the next one may be posted.
  void Acknowledge() { pending_.store(false); }

 private:
  CPeriodicTimer timer_;
  std::atomic<bool> pending_{false};
};

}  // namespace tevo
