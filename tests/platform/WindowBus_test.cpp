#include "platform/WindowBus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/BusRecord.h"

namespace tevo {
namespace {

// A fresh runtime folder for each test.
class WindowBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wb.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    runtime_ = root_ + "/rt";
    setenv("TEVO_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string root_;
  std::string runtime_;
};

// A window owned by its own thread, which pumps with GetMessage until quit.
class PumpedWindow {
 public:
  PumpedWindow(const std::string& title, WindowProc proc) {
    std::promise<WindowHandle> made;
    auto madeFuture = made.get_future();
    thread_ = std::thread([&, proc]() mutable {
      threadId_ = std::this_thread::get_id();
      auto w = CWindowBus::CreateWindow(title, std::move(proc));
      made.set_value(w ? w->Handle() : WindowHandle{});
      if (!w) return;
      BusMessage m;
      while (CWindowBus::GetMessage(&m)) CWindowBus::DispatchMessage(m);
    });
    handle_ = madeFuture.get();
  }
  ~PumpedWindow() {
    CWindowBus::PostQuit(handle_);
    thread_.join();
  }
  const WindowHandle& Handle() const { return handle_; }
  std::thread::id ThreadId() const { return threadId_; }

 private:
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  WindowHandle handle_;
};

std::string PayloadOf(intptr_t lParam) {
  auto* rec = reinterpret_cast<const CopyDataRecord*>(lParam);
  return std::string(static_cast<const char*>(rec->data), rec->length);
}

TEST_F(WindowBusTest, SendReturnsTheHandlerResultAfterItRanOnTheOwningThread) {
  std::atomic<bool> handled{false};
  std::atomic<std::thread::id> ranOn{};
  std::string seen;
  PumpedWindow server("srv", [&](uint32_t msg, uintptr_t, intptr_t l) -> intptr_t {
    if (msg != kWmCopyData) return 0;
    ranOn = std::this_thread::get_id();
    auto* rec = reinterpret_cast<const CopyDataRecord*>(l);
    seen = PayloadOf(l);
    handled = true;
    return rec->code + 1;
  });
  ASSERT_TRUE(server.Handle());
  WindowHandle found = CWindowBus::FindWindow("srv");
  ASSERT_EQ(found, server.Handle());
  intptr_t result = 0;
  ASSERT_EQ(CWindowBus::SendCopyData(found, 41, "hello", 5, &result), BUS_OK);
  EXPECT_TRUE(handled.load());  // returned only after the handler ran
  EXPECT_EQ(result, 42);
  EXPECT_EQ(seen, "hello");
  EXPECT_EQ(ranOn.load(), server.ThreadId());
  // A zero-length record arrives with a null pointer.
  ASSERT_EQ(CWindowBus::SendCopyData(found, 1, nullptr, 0, &result), BUS_OK);
  EXPECT_EQ(result, 2);
}

TEST_F(WindowBusTest, AnswerSentBackDuringTheSendIsHandledInsideIt) {
  // The client's window is owned by this thread; the server answers by
  // sending to it from inside its handler, while we are blocked in our send.
  std::vector<std::string> order;
  auto client = CWindowBus::CreateWindow("cli", [&](uint32_t msg, uintptr_t, intptr_t l) -> intptr_t {
    if (msg == kWmCopyData) order.push_back("reply:" + PayloadOf(l));
    return 0;
  });
  ASSERT_TRUE(client);
  PumpedWindow server("srv", [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg != kWmCopyData) return 0;
    WindowHandle c = CWindowBus::FindWindow("cli");
    return CWindowBus::SendCopyData(c, 2, "pong", 4);
  });
  intptr_t result = -9;
  ASSERT_EQ(CWindowBus::SendCopyData(CWindowBus::FindWindow("srv"), 1, "ping", 4, &result), BUS_OK);
  order.push_back("send returned");
  EXPECT_EQ(result, BUS_OK);
  EXPECT_EQ(order, (std::vector<std::string>{"reply:pong", "send returned"}));
}

TEST_F(WindowBusTest, OldestLiveWindowWins) {
  EXPECT_FALSE(CWindowBus::FindWindow("srv"));
  auto first = CWindowBus::CreateWindow("srv", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 1; });
  auto second = CWindowBus::CreateWindow("srv", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 2; });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(CWindowBus::FindWindow("srv"), first->Handle());
  WindowHandle gone = first->Handle();
  first.reset();
  EXPECT_EQ(CWindowBus::FindWindow("srv"), second->Handle());
  // A handle of a destroyed window is safe to use.
  EXPECT_EQ(CWindowBus::SendCopyData(gone, 1, "x", 1), BUS_NOT_FOUND);
  EXPECT_FALSE(CWindowBus::PostMessage(gone, kWmUser, 0, 0));
}

TEST_F(WindowBusTest, FolderIsPrivate) {
  auto w = CWindowBus::CreateWindow("srv", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  ASSERT_TRUE(w);
  struct stat st{};
  ASSERT_EQ(stat(runtime_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((runtime_ + "/srv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Binds a socket at `path` and leaves it behind without a listener.
void LeaveSocketFile(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);
}

TEST_F(WindowBusTest, StaleSocketsAreRemoved) {
  // Make the title folder through a real window, then drop it.
  CWindowBus::CreateWindow("srv", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }).reset();
  // A process that is gone (a child that exited), and a live pid (ours) whose
  // socket nobody listens on any more.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  std::string dead = runtime_ + "/srv/" + std::to_string(child) + ".1";
  std::string orphan = runtime_ + "/srv/" + std::to_string(getpid()) + ".999999";
  LeaveSocketFile(dead);
  LeaveSocketFile(orphan);
  EXPECT_FALSE(CWindowBus::FindWindow("srv"));
  EXPECT_NE(access(dead.c_str(), F_OK), 0);
  EXPECT_NE(access(orphan.c_str(), F_OK), 0);
  // A live window made after them is found.
  auto w = CWindowBus::CreateWindow("srv", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  EXPECT_EQ(CWindowBus::FindWindow("srv"), w->Handle());
}

TEST_F(WindowBusTest, PostPeekAndDispatchOnTheOwningThread) {
  std::vector<uintptr_t> handled;
  auto w = CWindowBus::CreateWindow("own", [&](uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
    handled.push_back(wp);
    return msg == kWmUser + 2 ? lp * 2 : 0;
  });
  BusMessage m;
  EXPECT_FALSE(CWindowBus::PeekMessage(&m));
  std::thread poster([&] {
    EXPECT_TRUE(CWindowBus::PostMessage(w->Handle(), kWmUser + 2, 84, 7));
    EXPECT_TRUE(CWindowBus::PostMessage(w->Handle(), kWmUser + 2, 85, 8));
  });
  poster.join();
  EXPECT_TRUE(handled.empty());  // posting runs nothing until the owner pumps
  ASSERT_TRUE(CWindowBus::WaitMessage(1000));
  ASSERT_TRUE(CWindowBus::PeekMessage(&m));
  EXPECT_EQ(m.wParam, 84u);
  EXPECT_EQ(CWindowBus::DispatchMessage(m), 14);
  ASSERT_TRUE(CWindowBus::PeekMessage(&m));
  EXPECT_EQ(m.wParam, 85u);
  EXPECT_FALSE(CWindowBus::PeekMessage(&m));
  EXPECT_EQ(handled, (std::vector<uintptr_t>{84}));
}

TEST_F(WindowBusTest, InProcessSendRunsOnTheOwnerAndReturnsItsResult) {
  PumpedWindow target("tgt", [](uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    return msg == kWmUser + 2 ? intptr_t(wp) + 100 : 0;
  });
  EXPECT_EQ(CWindowBus::SendMessage(target.Handle(), kWmUser + 2, 5, 0), 105);
  // On the owning thread the handler runs directly.
  auto own = CWindowBus::CreateWindow("own", [](uint32_t, uintptr_t wp, intptr_t) -> intptr_t { return intptr_t(wp); });
  EXPECT_EQ(CWindowBus::SendMessage(own->Handle(), kWmUser, 9, 0), 9);
}

TEST_F(WindowBusTest, DeferredAnswerHoldsTheSenderUntilCompleted) {
  std::promise<CDeferredReply> held;
  auto heldFuture = held.get_future();
  PumpedWindow server("srv", [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == kWmCopyData) held.set_value(CWindowBus::DeferReply());
    return 99;  // ignored once deferred
  });
  std::atomic<bool> returned{false};
  intptr_t result = 0;
  std::thread sender([&] {
    EXPECT_EQ(CWindowBus::SendCopyData(CWindowBus::FindWindow("srv"), 1, "a", 1, &result), BUS_OK);
    returned = true;
  });
  CDeferredReply token = heldFuture.get();
  ASSERT_TRUE(token.Valid());
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(token.Complete(7));
  sender.join();
  EXPECT_EQ(result, 7);
  EXPECT_EQ(CWindowBus::DeferReply().Valid(), false);  // outside a handler
}

TEST_F(WindowBusTest, SendTimesOutWhenTheOwnerDoesNotPump) {
  auto w = CWindowBus::CreateWindow("idle", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  std::thread sender([&] {
    EXPECT_EQ(CWindowBus::SendCopyData(w->Handle(), 1, "a", 1, nullptr, 50), BUS_TIMEOUT);
  });
  sender.join();
}

// Connects to a window socket by hand, as a misbehaving peer would.
int RawConnect(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return -1;
  }
  return s;
}

TEST_F(WindowBusTest, BadPeersLoseOnlyTheirOwnRecord) {
  std::atomic<int> calls{0};
  PumpedWindow server("srv", [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == kWmCopyData) ++calls;
    return 5;
  });
  const std::string path = server.Handle().id;
  uint8_t header[kBusRecordHeaderSize];

  // A peer that dies in the middle of its record.
  int s = RawConnect(path);
  ASSERT_GE(s, 0);
  WriteBusRecordHeader(header, BusRecordHeader{kWmCopyData, 1, 100});
  ASSERT_EQ(write(s, header, sizeof header), ssize_t(sizeof header));
  ASSERT_EQ(write(s, "0123456789", 10), 10);
  close(s);

  // A record announcing more than the bus carries: refused, connection closed.
  s = RawConnect(path);
  ASSERT_GE(s, 0);
  WriteBusRecordHeader(header, BusRecordHeader{kWmCopyData, 1, kBusMaxPayload + 1});
  ASSERT_EQ(write(s, header, sizeof header), ssize_t(sizeof header));
  uint8_t ans[kBusAnswerSize];
  ASSERT_EQ(read(s, ans, sizeof ans), ssize_t(sizeof ans));
  BusAnswer a;
  ASSERT_EQ(ParseBusAnswer(ans, sizeof ans, &a), BusParse::kComplete);
  EXPECT_EQ(a.status, BUS_REFUSED);
  EXPECT_EQ(read(s, ans, sizeof ans), 0);  // closed by the window
  close(s);

  // Garbage.
  s = RawConnect(path);
  ASSERT_GE(s, 0);
  ASSERT_EQ(write(s, "GET / HTTP/1.0\r\n\r\n", 18), 18);
  EXPECT_EQ(read(s, ans, sizeof ans), ssize_t(sizeof ans));
  close(s);

  // The sender side refuses too long a payload before sending.
  std::vector<uint8_t> big(kBusMaxPayload + 1);
  EXPECT_EQ(CWindowBus::SendCopyData(server.Handle(), 1, big.data(), uint32_t(big.size())), BUS_TOO_LONG);

  // The window still serves, and none of the above reached the handler.
  intptr_t result = 0;
  ASSERT_EQ(CWindowBus::SendCopyData(CWindowBus::FindWindow("srv"), 1, "ok", 2, &result), BUS_OK);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(WindowBusTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::atomic<int> calls{0};
  PumpedWindow server("srv", [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == kWmCopyData) ++calls;
    return 5;
  });
  // Let the other user reach the socket at all, so the check under test is
  // the peer's credentials, not the folder's mode.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((runtime_ + "/srv").c_str(), 0755), 0);
  ASSERT_EQ(chmod(server.Handle().id.c_str(), 0777), 0);
  const std::string path = server.Handle().id;
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int s = RawConnect(path);
    if (s < 0) _exit(3);
    uint8_t rec[kBusRecordHeaderSize + 1];
    WriteBusRecordHeader(rec, BusRecordHeader{kWmCopyData, 1, 1});
    rec[kBusRecordHeaderSize] = 'x';
    ssize_t w = send(s, rec, sizeof rec, MSG_NOSIGNAL);
    (void)w;
    uint8_t ans[kBusAnswerSize];
    ssize_t n = read(s, ans, sizeof ans);
    _exit(n == 0 || n < 0 ? 0 : 4);  // 0: closed without an answer
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(calls.load(), 0);
  intptr_t result = 0;
  EXPECT_EQ(CWindowBus::SendCopyData(server.Handle(), 1, "ok", 2, &result), BUS_OK);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(WindowBusTest, RuntimeFolderOfAnotherOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
  ASSERT_EQ(chown(runtime_.c_str(), 65534, 65534), 0);
  int result = 0;
  EXPECT_FALSE(CWindowBus::CreateWindow("srv", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }, &result));
  EXPECT_EQ(result, BUS_NO_RUNTIME);
}

}  // namespace
}  // namespace tevo
