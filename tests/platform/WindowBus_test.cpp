#include "platform/WindowBus.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/BusRecord.h"
#include "tests/support/ProcessProbe.h"

extern char** environ;

namespace tevo {
namespace {

using namespace std::chrono_literals;

// ---- Peers in processes of their own ---------------------------------------
//
// Some tests below start this same program again as a short-lived peer: with
// kPeerRoleVariable set it plays that part and exits before the tests start.

constexpr const char kPeerRoleVariable[] = "WINDOW_BUS_TEST_PEER";

// An HMI-like peer: makes a window titled "peer", sends one record to "srv"
// (whose thread answers inside the send), waits for a second record that
// another thread of "srv" sends afterwards, and ends. With `leaveWindow` the
// window is never destroyed, as a process that just ends leaves it.
int RunPeer(bool leaveWindow) {
  std::atomic<int> got{0};
  auto window = CWindowBus::CreateWindow("peer", [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == kWmCopyData) ++got;
    return 0;
  });
  if (!window) return 2;
  if (CWindowBus::SendCopyData(CWindowBus::FindWindow("srv"), 1, "hi", 2, nullptr, 5000) != BUS_OK) return 3;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (got.load() < 2 && std::chrono::steady_clock::now() < end) CWindowBus::WaitMessage(100);
  if (leaveWindow) (void)window.release();
  return got.load() == 2 ? 0 : 4;
}

// A peer that makes a window titled "held" and keeps it until it is killed.
int RunHolder() {
  auto window = CWindowBus::CreateWindow("held", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  if (!window) return 2;
  for (;;) CWindowBus::WaitMessage(-1);
}

// What the "plain" peer answers to a plain message: wParam and lParam both
// count, so a misplaced or cut parameter shows in the result.
intptr_t PlainAnswer(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return intptr_t(msg) * 3 + intptr_t(wParam) * 7 - lParam;
}

// A peer that makes a window titled "plain" and pumps it until a kWmClose
// arrives. Copy-data records answer code + length; kWmUser + 7 first sends
// kWmUser + 8 (wParam + 1, same lParam) back to the window "origin" and
// answers that result + 1; other messages answer PlainAnswer. A handler that
// runs on any thread but the owner's answers -999.
int RunPlain() {
  const std::thread::id owner = std::this_thread::get_id();
  bool closed = false;
  auto window = CWindowBus::CreateWindow("plain", [&](uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
    if (std::this_thread::get_id() != owner) return -999;
    if (msg == kWmCopyData) {
      auto* rec = reinterpret_cast<const CopyDataRecord*>(lParam);
      return intptr_t(rec->code) + intptr_t(rec->length);
    }
    if (msg == kWmClose) {
      closed = true;
      return 1;
    }
    if (msg == kWmUser + 7)
      return CWindowBus::SendMessage(CWindowBus::FindWindow("origin"), kWmUser + 8, wParam + 1, lParam) + 1;
    return PlainAnswer(msg, wParam, lParam);
  });
  if (!window) return 2;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!closed && std::chrono::steady_clock::now() < end) CWindowBus::WaitMessage(100);
  return closed ? 0 : 3;
}

// A peer that makes a window titled "mute" and never pumps (until killed).
int RunMute() {
  auto window = CWindowBus::CreateWindow("mute", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 1; });
  if (!window) return 2;
  std::this_thread::sleep_for(30s);
  return 0;
}

int RunPeerRoleIfAsked() {
  const char* role = std::getenv(kPeerRoleVariable);
  if (role == nullptr) return 0;
  if (std::strcmp(role, "hold") == 0) _exit(RunHolder());
  if (std::strcmp(role, "plain") == 0) _exit(RunPlain());
  if (std::strcmp(role, "mute") == 0) _exit(RunMute());
  _exit(RunPeer(true));
}
[[maybe_unused]] const int kPeerRole = RunPeerRoleIfAsked();

// Starts this program as a peer with `role`; its pid, or -1.
pid_t StartPeerProcess(const char* role) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kPeerRoleVariable) + "=" + role);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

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

// A long-lived window that answers every peer the way the server answers an
// HMI: its own thread sends a record back to the window titled "peer" inside
// the handler, and a second thread of the same process sends another one
// after it. Many short-lived peers come and go; the long-lived process keeps
// a level count of descriptors, however the peers end.
TEST_F(WindowBusTest, GoneWindowsTakeTheirConnectionsWithThem) {
  struct Case {
    const char* name;
    int peers;
    std::function<int()> runPeer;  // 0 when the peer did its part
  };
  const Case cases[] = {
      {"peers on threads that destroy their window", 100,
       [] {
         int result = -1;
         std::thread peer([&] { result = RunPeer(false); });
         peer.join();
         return result;
       }},
      {"peer processes that just end", 40,
       [] {
         const pid_t pid = StartPeerProcess("peer");
         if (pid <= 0) return -1;
         int status = 0;
         if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
         return WEXITSTATUS(status);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;  // guards due and stop
    std::condition_variable changed;
    int due = 0;
    bool stop = false;
    std::thread worker([&] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return due > 0 || stop; });
        if (stop) return;
        --due;
        lock.unlock();
        CWindowBus::SendCopyData(CWindowBus::FindWindow("peer"), 3, "later", 5, nullptr, 5000);
        lock.lock();
      }
    });
    {
      PumpedWindow server("srv", [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
        if (msg != kWmCopyData) return 0;
        CWindowBus::SendCopyData(CWindowBus::FindWindow("peer"), 2, "now", 3, nullptr, 5000);
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++due;
        }
        changed.notify_one();
        return 0;
      });
      // The first peers give every thread its lasting descriptors.
      for (int i = 0; i < 3; ++i) ASSERT_EQ(c.runPeer(), 0);
      const int before = rig::OpenDescriptors();
      for (int i = 0; i < c.peers; ++i) ASSERT_EQ(c.runPeer(), 0) << "peer " << i;
      // The last peer's connections close as the threads notice its end (the
      // count taken before may still hold one of the peer before it).
      int after = rig::OpenDescriptors();
      for (int i = 0; i < 200 && after > before; ++i) {
        std::this_thread::sleep_for(10ms);
        after = rig::OpenDescriptors();
      }
      EXPECT_LE(after, before) << "descriptors after " << c.peers << " peers";
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_one();
    worker.join();
  }
}

// A thread blocked in a send handles what is sent to its own windows; a
// handler that then looks for windows or sends elsewhere leaves the blocked
// send's connection alone, even when that send's answer is already there.
TEST_F(WindowBusTest, HandlerDuringASendLeavesThatSendsConnectionAlone) {
  std::promise<CDeferredReply> held;
  PumpedWindow a("a", [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == kWmCopyData) held.set_value(CWindowBus::DeferReply());
    return 0;
  });
  PumpedWindow b("b", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 5; });
  std::promise<void> entered;
  std::promise<void> answered;
  std::shared_future<void> answeredFuture = answered.get_future().share();
  int nested = -99;
  intptr_t nestedResult = 0;
  auto own = CWindowBus::CreateWindow("own", [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg != kWmCopyData) return 0;
    entered.set_value();
    answeredFuture.wait();  // the blocked send's answer now waits on its connection
    nested = CWindowBus::SendCopyData(CWindowBus::FindWindow("b"), 2, "n", 1, &nestedResult, 5000);
    return 0;
  });
  ASSERT_TRUE(own);
  const WindowHandle ownHandle = own->Handle();
  std::thread other([&] {
    CDeferredReply token = held.get_future().get();
    std::thread poke([&] { CWindowBus::SendCopyData(ownHandle, 9, "p", 1, nullptr, 5000); });
    entered.get_future().wait();
    token.Complete(7);
    answered.set_value();
    poke.join();
  });
  intptr_t result = 0;
  EXPECT_EQ(CWindowBus::SendCopyData(a.Handle(), 1, "o", 1, &result, 5000), BUS_OK);
  other.join();
  EXPECT_EQ(result, 7);
  EXPECT_EQ(nested, BUS_OK);
  EXPECT_EQ(nestedResult, 5);
}

// A window is live while its owner keeps it: destroyed, or its process killed
// (reaped or not yet), it is gone for IsWindow and FindWindow alike.
TEST_F(WindowBusTest, WindowsEndWithTheirOwner) {
  EXPECT_FALSE(CWindowBus::IsWindow(WindowHandle{}));
  auto own = CWindowBus::CreateWindow("mine", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  ASSERT_TRUE(own);
  const WindowHandle ownHandle = own->Handle();
  EXPECT_TRUE(CWindowBus::IsWindow(ownHandle));
  own.reset();
  EXPECT_FALSE(CWindowBus::IsWindow(ownHandle));

  for (const bool reaped : {false, true}) {
    SCOPED_TRACE(reaped ? "killed and reaped" : "killed, not yet reaped");
    const pid_t pid = StartPeerProcess("hold");
    ASSERT_GT(pid, 0);
    WindowHandle held;
    for (int i = 0; i < 500 && !held; ++i) {
      held = CWindowBus::FindWindow("held");
      if (!held) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(held);
    EXPECT_TRUE(CWindowBus::IsWindow(held));
    // Sent to once, so this thread keeps a connection to it.
    EXPECT_EQ(CWindowBus::SendCopyData(held, 1, "x", 1, nullptr, 5000), BUS_OK);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Its end is seen once the kernel has closed its descriptors.
    if (reaped) {
      ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    } else {
      siginfo_t info{};
      ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
    }
    EXPECT_FALSE(CWindowBus::IsWindow(held));
    EXPECT_FALSE(CWindowBus::FindWindow("held"));
    if (!reaped) {
      ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    }
  }
}

// Waits up to 5 s for a window titled `title`.
WindowHandle AwaitWindow(const std::string& title) {
  WindowHandle found;
  for (int i = 0; i < 500 && !found; ++i) {
    found = CWindowBus::FindWindow(title);
    if (!found) std::this_thread::sleep_for(10ms);
  }
  return found;
}

// Plain messages to a window of another process run its handler on its
// owning thread with both parameters, side by side with copy-data records on
// the same connection; a message the receiver sends back while handling one
// is handled by the sender inside its send.
TEST_F(WindowBusTest, PlainMessagesReachAWindowOfAnotherProcess) {
  std::thread::id handledOn;
  auto origin = CWindowBus::CreateWindow("origin", [&](uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
    handledOn = std::this_thread::get_id();
    return msg == kWmUser + 8 ? intptr_t(wParam) * 10 + lParam : -1;
  });
  ASSERT_TRUE(origin);
  const pid_t pid = StartPeerProcess("plain");
  ASSERT_GT(pid, 0);
  const WindowHandle plain = AwaitWindow("plain");
  ASSERT_TRUE(plain);

  struct Case {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  const Case cases[] = {
      {kWmCommand, 40001, 0},
      {kWmUser + 5, 0xFFFFFFFFu, -1234567890123},       // all 32 bits of wParam, all 64 of lParam
      {kWmUser + 6, 1, intptr_t(0x7FFFFFFFFFFFFFFF)},
      {kWmQuit, 0, 5},                                  // only a number to the receiver's handler
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(CWindowBus::SendMessage(plain, c.message, c.wParam, c.lParam),
              PlainAnswer(c.message, c.wParam, c.lParam));
    intptr_t result = 0;
    EXPECT_EQ(CWindowBus::SendMessageTimeout(plain, c.message, c.wParam, c.lParam, &result, 5000), BUS_OK);
    EXPECT_EQ(result, PlainAnswer(c.message, c.wParam, c.lParam));
    // A copy-data record on the same connection between them.
    result = 0;
    ASSERT_EQ(CWindowBus::SendCopyData(plain, 9, "abc", 3, &result, 5000), BUS_OK);
    EXPECT_EQ(result, 12);
  }

  // The peer sends back to "origin" from inside its handler: handled here,
  // on this thread, while this thread waits in its own send.
  EXPECT_EQ(CWindowBus::SendMessage(plain, kWmUser + 7, 4, 3), (4 + 1) * 10 + 3 + 1);
  EXPECT_EQ(handledOn, std::this_thread::get_id());

  // A plain record whose payload is not one lParam is refused, and the
  // window goes on serving.
  int raw = -1;
  {
    raw = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, plain.id.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  uint8_t header[kBusRecordHeaderSize];
  WriteBusRecordHeader(header, BusRecordHeader{kWmCommand, 1, 3});
  ASSERT_EQ(write(raw, header, sizeof header), ssize_t(sizeof header));
  ASSERT_EQ(write(raw, "abc", 3), 3);
  uint8_t ans[kBusAnswerSize];
  ASSERT_EQ(read(raw, ans, sizeof ans), ssize_t(sizeof ans));
  BusAnswer answer;
  ASSERT_EQ(ParseBusAnswer(ans, sizeof ans, &answer), BusParse::kComplete);
  EXPECT_EQ(answer.status, BUS_REFUSED);
  close(raw);

  // kWmClose ends the peer once its handler has answered.
  EXPECT_EQ(CWindowBus::SendMessage(plain, kWmClose, 0, 0), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The window is gone: the send fails and SendMessage answers 0.
  intptr_t result = 77;
  const int gone = CWindowBus::SendMessageTimeout(plain, kWmCommand, 1, 0, &result, 1000);
  EXPECT_TRUE(gone == BUS_NOT_FOUND || gone == BUS_BROKEN) << gone;
  EXPECT_EQ(result, 77);
  EXPECT_EQ(CWindowBus::SendMessage(plain, kWmCommand, 1, 0), 0);
  EXPECT_EQ(CWindowBus::SendMessageTimeout(WindowHandle{}, kWmCommand, 1, 0, &result, 1000), BUS_NOT_FOUND);
}

// A receiver that does not pump holds a message send until its time-out or
// its cancel flag, in this process and in another alike.
TEST_F(WindowBusTest, MessageSendTimesOutWhenTheReceiverDoesNotPump) {
  auto idle = CWindowBus::CreateWindow("idle", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 1; });
  ASSERT_TRUE(idle);
  const pid_t pid = StartPeerProcess("mute");
  ASSERT_GT(pid, 0);
  const WindowHandle mute = AwaitWindow("mute");
  ASSERT_TRUE(mute);

  for (const WindowHandle& to : {idle->Handle(), mute}) {
    SCOPED_TRACE(to.id);
    std::thread sender([&] {
      intptr_t result = 42;
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(CWindowBus::SendMessageTimeout(to, kWmClose, 0, 0, &result, 50), BUS_TIMEOUT);
      EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
      EXPECT_EQ(result, 42);
      std::atomic<bool> cancel{false};
      std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
      });
      EXPECT_EQ(CWindowBus::SendMessageTimeout(to, kWmClose, 0, 0, &result, -1, &cancel), BUS_TIMEOUT);
      canceller.join();
    });
    sender.join();
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace tevo
