// Controller faults end to end: the library, the server program and a
// simulated controller on loopback. Each case ends in the result the calls
// give for it, within the time-outs, and the server goes on serving: replies
// lost, late, bent, cut or joined; a controller that goes away in the middle
// of a download, an upload or a DNC stream and comes back (its link is
// reopened by the server when it connects again); a controller that
// registers again under the same serial number; a USB controller unplugged
// while its link is open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VRC734.h"
#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"
#include "sim/ControllerSim.h"
#include "tests/support/Loopback.h"
#include "tests/support/LoopbackNetwork.h"
#include "tests/transport/UsbFixtureTree.h"
#include "tests/support/TestBytes.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tevo::sim::CControllerSim;
namespace rig = tevo::rig;
using tevo::sim::Fault;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int8_t kClientId = 4;
constexpr uint32_t kSerial = 0x0BADCAFE;


bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class ControllerFaultsTest : public ::testing::Test {
 protected:
  // The library's reply window lives in the runtime folder for the life of
  // the process: one folder for every test of the suite, a server per test.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/cfr.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
    setenv("TEVO_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(runtime_); }

  void SetUp() override {
    char tmpl[] = "/tmp/cf.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TEVO_SERVER_PATH", "/nonexistent", 1);
    port_ = tevo::rig::FreeLoopbackPort();
    setenv("TEVO_LAN_PORT", std::to_string(port_).c_str(), 1);
    setenv("TEVO_SYSFS_ROOT", usb_.Sys().c_str(), 1);
    setenv("TEVO_DEV_ROOT", usb_.Dev().c_str(), 1);
    ASSERT_TRUE(tevo::rig::SetLoopbackNetwork(root_));
    StartServer();
    ASSERT_EQ(InitBoard(), 1);
  }
  void TearDown() override {
    sims_.clear();
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
  }

  void StartServer() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = root_ + "/server.out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {const_cast<char*>(TEVO_SERVER_BIN), const_cast<char*>("--headless"), nullptr};
    ASSERT_EQ(posix_spawn(&server_, TEVO_SERVER_BIN, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(Eventually([] { return !tevo::CWindowBus::FindWindow(tevo::msg::kServerWindowTitle).IsNull(); }));
  }

  // A simulated LAN controller, connected and registered.
  CControllerSim& ConnectController(uint32_t serial = kSerial) {
    sims_.push_back(std::make_unique<CControllerSim>(CControllerSim::Options{serial, kClientId, 0, false}));
    CControllerSim& sim = *sims_.back();
    EXPECT_TRUE(sim.StartLan("127.0.0.1", port_)) << sim.LastError();
    sim.SetStatusWord(0x3);
    sim.SetSplitPauseMs(1);
    return sim;
  }
  static int Clients() {
    int count = 0;
    GetClientNum(&count);
    return count;
  }
  // One controller linked over LAN.
  CControllerSim& Linked() {
    CControllerSim& sim = ConnectController();
    EXPECT_TRUE(Eventually([] { return Clients() == 1; }));
    EXPECT_EQ(SetLinkType(0), 1);
    EXPECT_EQ(OpenLink(kClientId, 0), 1);
    return sim;
  }
  // The link works again: a jog that reaches the controller.
  static bool JogWorks() { return Eventually([] { return HMI_Jog(1, 5.0f) == 1; }, 10s); }

  std::string Write(const std::string& name, const Bytes& bytes) { return rig::WriteFile(root_ + "/" + name, bytes); }

  static inline std::string runtime_;
  std::string root_;
  uint16_t port_ = 0;
  pid_t server_ = 0;
  tevo::test::CUsbFixtureTree usb_;
  std::vector<std::unique_ptr<CControllerSim>> sims_;
};

TEST_F(ControllerFaultsTest, ReplyFaultsEndInTheirResultAndTheNextRequestIsServed) {
  CControllerSim& sim = Linked();
  struct Case {
    const char* name;
    Fault fault;
    int param;
    int result;  // of the jog that meets the fault
  };
  const Case cases[] = {
      {"late, well under the time-out", Fault::kLate, 1500, 1},
      {"split over two writes", Fault::kSplit, 0, 1},
      {"in 64-byte writes", Fault::kPackets, 64, 1},
      {"dropped", Fault::kNoAnswer, 0, -3},
      {"bad checksum", Fault::kBadChecksum, 0, -3},
      {"late past the time-out", Fault::kLate, 4500, -3},
      {"held and sent with the next reply", Fault::kMerge, 0, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.SetFault(c.fault, c.param, 1);
    const auto t0 = Clock::now();
    EXPECT_EQ(HMI_Jog(1, 5.0f), c.result);
    EXPECT_LT(Clock::now() - t0, 5s);
    if (c.result != 1) {
      // The server lost the link at its own time-out (4 s), a little after
      // the library gave up; its late answer then waits for the library,
      // which takes it out of the way before its next request. Reopened by
      // the HMI, the link serves again.
      std::this_thread::sleep_until(t0 + 4500ms);
      EXPECT_EQ(OpenLink(kClientId, 0), 1);
    }
    EXPECT_EQ(HMI_Jog(1, 6.0f), 1);
    EXPECT_EQ(HMI_Stop(), 1);
    sim.ClearFaults();
  }
}

TEST_F(ControllerFaultsTest, AControllerGoneMidDownloadIsLinkedAgainWhenItComesBack) {
  CControllerSim& sim = Linked();
  const Bytes data = rig::Pattern(100000, 1);
  const std::string path = Write("part1.wkf", data);
  sim.SetFault(Fault::kDisconnect, 30000);
  const auto t0 = Clock::now();
  EXPECT_EQ(DownloadFile(2, path.c_str()), -9);
  EXPECT_LT(Clock::now() - t0, 6s);
  // The controller connects again: the server reopens the link it lost.
  CControllerSim& back = ConnectController();
  ASSERT_TRUE(JogWorks());
  EXPECT_EQ(DownloadFile(2, path.c_str()), 1);
  ASSERT_EQ(back.Files(2).size(), 1u);
  EXPECT_EQ(back.Files(2)[0].data, data);
}

TEST_F(ControllerFaultsTest, AControllerGoneMidUploadLeavesThePcFileAndComesBack) {
  CControllerSim& sim = Linked();
  const Bytes data = rig::Pattern(60000, 2);
  ASSERT_TRUE(sim.PutFile(2, "PART1   WKF", data));
  const std::string back = Write("back.wkf", {'o', 'l', 'd'});
  // Upload begin and start frames, then one acknowledgement byte per block:
  // gone after about 30 blocks.
  sim.SetFault(Fault::kDisconnect, 10 + 8 + 30);
  EXPECT_EQ(UploadFile(2, 1, back.c_str()), -4);
  EXPECT_EQ(rig::ReadFile(back), (Bytes{'o', 'l', 'd'}));
  CControllerSim& again = ConnectController();
  ASSERT_TRUE(again.PutFile(2, "PART1   WKF", data));
  ASSERT_TRUE(JogWorks());
  EXPECT_EQ(UploadFile(2, 1, back.c_str()), 1);
  EXPECT_EQ(rig::ReadFile(back), data);
}

TEST_F(ControllerFaultsTest, AControllerGoneMidDncStreamGetsTheRestWhenItComesBack) {
  CControllerSim& sim = Linked();
  sim.SetStatusWord(0x103);  // asks for data
  const Bytes data = rig::Pattern(300 * 512 + 77, 3);
  const std::string path = Write("work.wkf", data);
  // Gone in the middle of a data request, about a third of the way through.
  sim.SetFault(Fault::kDisconnect, 100 * 525 + 260);
  ASSERT_EQ(HMI_StartDNCWork(path.c_str()), 1);
  ASSERT_TRUE(sim.WaitForDisconnect(10000));
  // The same controller connects again after the server has noticed the loss
  // (its link time-out), its work still running.
  std::this_thread::sleep_for(4500ms);
  sim.ClearFaults();
  ASSERT_TRUE(sim.StartLan("127.0.0.1", port_)) << sim.LastError();
  // The stream goes on where it stopped; the controller has the whole file.
  ASSERT_TRUE(Eventually([&] { return sim.Dnc().lastChunk; }, 20s));
  const tevo::sim::DncRecord record = sim.Dnc();
  // A request the controller took but whose answer was lost is sent again.
  Bytes got = record.bytes;
  if (got.size() == data.size() + 512) {
    for (size_t at = 0; at + 1024 <= got.size(); at += 512) {
      if (std::equal(got.begin() + std::ptrdiff_t(at), got.begin() + std::ptrdiff_t(at + 512),
                     got.begin() + std::ptrdiff_t(at + 512))) {
        got.erase(got.begin() + std::ptrdiff_t(at), got.begin() + std::ptrdiff_t(at + 512));
        break;
      }
    }
  }
  EXPECT_TRUE(got == data) << "streamed " << record.bytes.size() << " bytes of " << data.size();
  sim.SetStatusWord(0x3);
  EXPECT_EQ(HMI_Stop(), 1);
}

TEST_F(ControllerFaultsTest, AControllerThatRegistersAgainWithItsSerialNumberKeepsTheLink) {
  CControllerSim& first = Linked();
  ASSERT_EQ(HMI_Jog(1, 1.0f), 1);
  CControllerSim& second = ConnectController(kSerial);
  // The first one's connection is closed by the server.
  ASSERT_TRUE(first.WaitForDisconnect(5000));
  EXPECT_EQ(Clients(), 1);
  second.TakeRequests();
  EXPECT_EQ(HMI_Jog(1, 2.0f), 1);
  bool reached = false;
  for (const auto& r : second.TakeRequests()) reached = reached || r.Op() == 10;
  EXPECT_TRUE(reached);
}

TEST_F(ControllerFaultsTest, AUsbControllerUnpluggedWhileLinkedFailsItsCommands) {
  sims_.push_back(std::make_unique<CControllerSim>(CControllerSim::Options{kSerial, 1, 0, false}));
  CControllerSim& sim = *sims_.back();
  const std::string pty = sim.StartSerial();
  ASSERT_FALSE(pty.empty()) << sim.LastError();
  usb_.AddPort("ttyACM0", pty);
  ASSERT_EQ(SetLinkType(1), 1);
  ASSERT_EQ(OpenLink(1, 0), 1);
  EXPECT_EQ(HMI_Jog(1, 5.0f), 1);
  usb_.RemovePort("ttyACM0");
  // The presence watcher closes the port within about half a second; the
  // commands then fail as a lost link.
  EXPECT_TRUE(Eventually([] { return HMI_Jog(1, 5.0f) == -4; }, 5s));
  EXPECT_EQ(HMI_Jog(1, 5.0f), -4);
  // The server still answers what needs no controller.
  int library = 0, server = 0;
  EXPECT_EQ(GetServerVersion(&library, &server), 1);
}

}  // namespace
