// How the server program ends: TEVO_SERVER --quit and the terminate request
// close the LAN controller server once and end the program within two
// seconds, also while the window thread waits for a client that does not
// take its answers; --help and a refused second start close nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HmiRig.h"
#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"
#include "sim/ControllerSim.h"

namespace tevo::e2e {
namespace {

// A server program started by the test with its output read as it comes.
class StartedServer {
 public:
  explicit StartedServer(std::vector<std::string> args = {"--headless"}) {
    pid_ = StartWithPipe(TEVO_SERVER_BIN, args, &fd_);
    if (pid_ > 0) reader_ = std::thread([this] { ended_ = ReadToEnd(fd_, &output_, std::chrono::minutes(5)); });
  }
  ~StartedServer() {
    if (pid_ > 0 && !Ended(pid_)) kill(pid_, SIGKILL);
    if (pid_ > 0) exitCode_ = WaitChild(pid_, 10s);
    if (reader_.joinable()) reader_.join();
  }
  pid_t pid() const { return pid_; }
  // Waits for the end and the end of its output; the exit code (-1: killed
  // or not ended within `limit`).
  int Finish(std::chrono::milliseconds limit = 10s) {
    exitCode_ = WaitChild(pid_, limit);
    if (reader_.joinable()) reader_.join();
    pid_ = -1;
    return exitCode_;
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int exitCode_ = -1;
  bool ended_ = false;
  std::string output_;
  std::thread reader_;
};

size_t Count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

bool LanPortOpen(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return open;
}

// A client reply window whose thread never pumps: the server's answers to
// it wait until the server gives up.
class DeafClient {
 public:
  DeafClient() {
    thread_ = std::thread([this] {
      auto window = CWindowBus::CreateWindow(msg::kClientWindowTitle, [](uint32_t, uintptr_t, intptr_t) { return 0; });
      std::unique_lock<std::mutex> lock(mutex_);
      created_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return done_; });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return created_; });
  }
  ~DeafClient() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool created_ = false;
  bool done_ = false;
  std::thread thread_;
};

TEST(ServerEndTest, QuitClosesTheLanServerOnceAndEndsTheServer) {
  CHmiRig rig;
  ASSERT_TRUE(rig.Ready());
  StartedServer helpRun({"--help"});
  EXPECT_EQ(helpRun.Finish(), 0);
  EXPECT_NE(helpRun.Output().find("--quit"), std::string::npos);
  EXPECT_EQ(Count(helpRun.Output(), "TCP server is closed!"), 0u);

  StartedServer server;
  ASSERT_GT(CHmiRig::WaitForServer(), 0);
  ASSERT_TRUE(CHmiRig::WaitForServer() == server.pid());
  // The window comes first; the LAN server opens a moment later.
  for (int i = 0; i < 500 && !LanPortOpen(rig.LanPort()); ++i) std::this_thread::sleep_for(10ms);
  sim::CControllerSim controller(sim::CControllerSim::Options{});
  ASSERT_TRUE(controller.StartLan("127.0.0.1", rig.LanPort())) << controller.LastError();

  StartedServer second;
  EXPECT_EQ(second.Finish(), 1);
  EXPECT_NE(second.Output().find("服务器程序已经在运行!"), std::string::npos) << second.Output();
  EXPECT_EQ(Count(second.Output(), "TCP server is closed!"), 0u) << second.Output();
  EXPECT_EQ(CHmiRig::ServerPid(), server.pid());

  const auto start = std::chrono::steady_clock::now();
  StartedServer quit({"--quit"});
  EXPECT_EQ(quit.Finish(), 0) << quit.Output();
  EXPECT_EQ(server.Finish(2s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(controller.WaitForDisconnect(2000));
  EXPECT_FALSE(LanPortOpen(rig.LanPort()));
  EXPECT_EQ(CHmiRig::ServerPid(), 0);

  const std::string& out = server.Output();
  EXPECT_EQ(Count(out, "TCP server is closed!"), 1u) << out;
  // Start-up in its order: the LAN server, the address, then the two lines.
  const size_t running = out.find("TCP server is running");
  const size_t label = out.find("本机IP:127.0.0.1\n");
  const size_t server1 = out.find("Server is runing...\n");
  const size_t dhcp = out.find("DHCP Server is runing...\n");
  ASSERT_NE(dhcp, std::string::npos) << out;
  EXPECT_LT(running, label);
  EXPECT_LT(label, server1);
  EXPECT_LT(server1, dhcp);
  EXPECT_NE(out.find("Server stopped."), std::string::npos);

  // No server left: nothing to close.
  StartedServer again({"--quit"});
  EXPECT_EQ(again.Finish(), 2);
}

// The window thread answers a client's hello at once, and waits until the
// client takes it; a client that never pumps must not keep the server from
// ending.
TEST(ServerEndTest, AClientThatDoesNotPumpDoesNotHoldTheEnd) {
  CHmiRig rig;
  ASSERT_TRUE(rig.Ready());
  const struct {
    const char* name;
    bool bySignal;
  } ends[] = {{"terminate request", true}, {"quit command", false}};
  for (const auto& end : ends) {
    StartedServer server;
    ASSERT_GT(CHmiRig::WaitForServer(), 0) << end.name;
    const WindowHandle window = CWindowBus::FindWindow(msg::kServerWindowTitle);
    DeafClient deaf;
    // The hello's answer goes to the deaf window; the server's window thread
    // is now held in that send.
    std::thread hello([window] {
      CWindowBus::SendCopyData(window, msg::REQ_HELLO, nullptr, 0, nullptr, 5000);
    });
    std::this_thread::sleep_for(300ms);

    const auto start = std::chrono::steady_clock::now();
    if (end.bySignal) {
      ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    } else {
      StartedServer quit({"--quit"});
      EXPECT_EQ(quit.Finish(), 0) << end.name << quit.Output();
    }
    EXPECT_EQ(server.Finish(2s), 0) << end.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << end.name;
    hello.join();
    EXPECT_EQ(Count(server.Output(), "TCP server is closed!"), 1u) << end.name;
    EXPECT_EQ(CHmiRig::ServerPid(), 0) << end.name;
  }
}

}  // namespace
}  // namespace tevo::e2e
