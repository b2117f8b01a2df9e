// The server program run in this process (headless): every thread it starts
// and every descriptor it opens is gone when Run returns, whether a close
// from outside or an interrupt request ended it; the window timer never
// stores up ticks while the window thread is busy.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ServerHarness.h"
#include "server/app/ServerApp.h"
#include "server/app/WindowTimer.h"
#include "server/service/ServerEvent.h"
#include "tests/support/ProcessProbe.h"

namespace tevo::test {
namespace {

// Runs the server on a thread of the test until it ends.
class RunningApp {
 public:
  RunningApp() {
    thread_ = std::thread([this] {
      ServerOptions options;
      options.headless = true;
      int argc = 1;
      char name[] = "TEVO_SERVER";
      char* argv[] = {name, nullptr};
      code_ = app_.Run(options, argc, argv);
      ended_.store(true);
    });
  }
  ~RunningApp() {
    if (thread_.joinable()) {
      const WindowHandle window = app_.MainWindow();
      if (window) CWindowBus::PostMessage(window, kWmClose, 0, 0);
      thread_.join();
    }
  }
  bool WaitForWindow() {
    return WaitUntil([this] { return !app_.MainWindow().IsNull() || ended_.load(); }, 10s) &&
           !app_.MainWindow().IsNull();
  }
  // Waits for the end; the time it took, or a negative duration when it did
  // not end within 10 s (the thread is then left to the destructor).
  std::chrono::milliseconds WaitForEnd() {
    const auto start = std::chrono::steady_clock::now();
    if (!WaitUntil([this] { return ended_.load(); }, 10s)) return std::chrono::milliseconds(-1);
    thread_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  CServerApp& app() { return app_; }
  int code() const { return code_; }

 private:
  CServerApp app_;
  std::atomic<bool> ended_{false};
  int code_ = -1;
  std::thread thread_;
};

TEST(ServerAppTest, EveryThreadAndDescriptorEndsWithTheServer) {
  ScopedRuntimeDir runtime;
  // A thread started and joined first: a sanitizer's runtime starts a
  // helper thread of its own with the first thread, and keeps it.
  std::thread([] {}).join();
  // The bus keeps one connection per window a thread sent to; this thread
  // sends to none, so its own use of the bus is level from here.
  const int threadsBefore = rig::Threads();
  const int fdsBefore = rig::OpenDescriptors();
  const struct {
    const char* name;
    bool bySignal;
  } ends[] = {{"close from outside", false}, {"terminate request", true}, {"close again", false}};
  for (const auto& end : ends) {
    {
      RunningApp server;
      ASSERT_TRUE(server.WaitForWindow()) << end.name;
      // Window thread, worker, signal watcher, timer, LAN accept and reaper,
      // DHCP receiver: all running once start-up is through.
      EXPECT_TRUE(WaitUntil([&] { return rig::Threads() >= threadsBefore + 7; }, 10s)) << end.name;
      if (end.bySignal) {
        ASSERT_EQ(raise(SIGTERM), 0);
      } else {
        ASSERT_TRUE(CWindowBus::PostMessage(server.app().MainWindow(), kWmClose, 0, 0));
      }
      const auto took = server.WaitForEnd();
      ASSERT_GE(took.count(), 0) << end.name;
      EXPECT_EQ(server.code(), 0) << end.name;
      EXPECT_TRUE(CWindowBus::FindWindow(msg::kServerWindowTitle).IsNull()) << end.name;
    }
    EXPECT_EQ(rig::Threads(), threadsBefore) << end.name;
    EXPECT_EQ(rig::OpenDescriptors(), fdsBefore) << end.name;
  }
}

TEST(WindowTimerTest, AtMostOneTickWaitsWhileTheWindowThreadIsBusy) {
  ScopedRuntimeDir runtime;
  std::atomic<int> handled{0};
  std::unique_ptr<CMessageWindow> window =
      CWindowBus::CreateWindow("timer test", [&](uint32_t message, uintptr_t, intptr_t) -> intptr_t {
        if (message == kWmTimer) ++handled;
        return 0;
      });
  ASSERT_TRUE(window);
  CWindowTimer timer;
  timer.Start(window->Handle(), kWmTimer, 1, std::chrono::milliseconds(10));
  // The window thread does not pump for 30 periods.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  BusMessage message;
  int queued = 0;
  while (CWindowBus::PeekMessage(&message)) {
    if (message.message == kWmTimer) ++queued;
  }
  EXPECT_EQ(queued, 1);
  // Handled, the tick lets the next one through.
  timer.Acknowledge();
  ASSERT_TRUE(WaitUntil([&] { return CWindowBus::PeekMessage(&message) && message.message == kWmTimer; }, 2s));
  timer.Stop();
}

}  // namespace
}  // namespace tevo::test
