#pragma once
// A timer that calls a function at a fixed period on a thread of its own,
// measured on the monotonic clock (the stand-in for a window timer: the
// function usually posts a message to the window that owns the timer).
//
// Thread rules: Start and Stop from one thread; the function runs on the
// timer's thread and must not call Stop. Stop waits for a call in progress.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tevo {

class CPeriodicTimer {
 public:
  CPeriodicTimer() = default;
  ~CPeriodicTimer();  // Stop()
  CPeriodicTimer(const CPeriodicTimer&) = delete;
  CPeriodicTimer& operator=(const CPeriodicTimer&) = delete;

  // Calls `tick` every `period`, the first time one period from now. A
  // running timer is stopped first.
  void Start(std::chrono::milliseconds period, std::function<void()> tick);
  void Stop();
  bool IsRunning() const { return thread_.joinable(); }

 private:
  std::mutex mutex_;  // guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tevo
