/*
 * Checks CPeriodicTimer, which calls a callback once each period on a thread of its own until
 * Stop.
 */
#include "platform/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tevo {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicTimerTest, TicksRepeatUntilStopped) {
  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  CPeriodicTimer timer;
  // The callback runs off the test thread, so the count is guarded by the mutex and the waiter is
  // notified on each tick.
  timer.Start(5ms, [&] {
    std::lock_guard<std::mutex> hold(m);
    ++ticks;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> hold(m);
    ASSERT_TRUE(cv.wait_for(hold, 10s, [&] { return ticks >= 3; }));
  }
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  int after;
  {
    std::lock_guard<std::mutex> hold(m);
    after = ticks;
  }
  // No call runs once Stop has returned.
  std::this_thread::sleep_for(20ms);
  std::lock_guard<std::mutex> hold(m);
  EXPECT_EQ(ticks, after);
}

TEST(PeriodicTimerTest, StopBeforeTheFirstPeriodCallsNothing) {
  std::atomic<int> ticks{0};
  CPeriodicTimer timer;
  timer.Start(10s, [&] { ++ticks; });
  const auto began = std::chrono::steady_clock::now();
  timer.Stop();
  EXPECT_EQ(ticks.load(), 0);
  // Stop wakes the waiting thread instead of sitting out the period.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace tevo
