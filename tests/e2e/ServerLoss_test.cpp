// Losing one side in the middle of an exchange, with the server program, the
// library and a simulated controller on loopback that answers slowly:
// - the server killed while the library waits: a timed wait ends with -3,
//   the untimed wait of a file transfer with -5; then InitBoard starts a
//   fresh server and the calls after it succeed;
// - an HMI process killed while its request runs: the server finishes the
//   request, drops the reply nobody takes, frees its slot and serves the
//   next HMI process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VRC734.h"
#include "sim/ControllerSim.h"
#include "tests/e2e/HmiRig.h"

namespace tevo::e2e {
namespace {

using sim::CControllerSim;
using sim::Fault;

constexpr int8_t kClientId = 3;
// Each controller reply comes this late: within the server's 4 s link
// time-out, but a transfer of a few chunks then takes many seconds.
constexpr int kLateMs = 3500;

bool IsFileRequest(const sim::RequestFrame& r) { return r.frameClass >= 128; }
bool IsJog(const sim::RequestFrame& r) { return r.Op() == 10; }
bool IsStatusPoll(const sim::RequestFrame& r) { return r.Op() == 11; }

// Waits until the controller receives a request that `match` picks (from
// the ones not taken yet). False after `limit`.
bool WaitForRequest(CControllerSim& sim, const std::function<bool(const sim::RequestFrame&)>& match,
                    std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& r : sim.TakeRequests())
      if (match(r)) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

std::string WriteWorkFile(const std::string& folder, const std::string& name, size_t size) {
  std::vector<char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = char(i * 7 + 1);
  const std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  return path;
}

// Sends a REPLY_OK with an empty payload to the library's reply window, as a
// server would.
void EndWaitWithReply() {
  const std::vector<uint8_t> record(msg::kStatusBlockSize, 0);
  CWindowBus::SendCopyData(CWindowBus::FindWindow(msg::kClientWindowTitle), msg::REPLY_OK, record.data(),
                           uint32_t(record.size()), nullptr, 5000);
}

class ServerLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Ready());
    sim_ = std::make_unique<CControllerSim>(CControllerSim::Options{0x00C0FFEE, kClientId, 0, false});
  }
  void TearDown() override { sim_.reset(); }

  CHmiRig rig_;
  std::unique_ptr<CControllerSim> sim_;
};

// Through the library in this process.
TEST_F(ServerLossTest, KilledServerEndsTheWaitAndInitBoardStartsAFreshOne) {
  const std::string work = WriteWorkFile(rig_.Root(), "part.wkf", 3000);
  struct Case {
    const char* name;
    std::function<int()> call;
    std::function<bool(const sim::RequestFrame&)> reachedController;
    int result;
  };
  const Case cases[] = {
      {"untimed wait: DownloadFile", [&] { return DownloadFile(2, work.c_str()); }, IsFileRequest, -5},
      {"timed wait: HMI_Jog", [] { return HMI_Jog(1, 5.0f); }, IsJog, -3},
  };

  // InitBoard starts the server; once its window is there the next
  // InitBoard shakes hands.
  auto startServer = [](pid_t* pid) {
    ASSERT_EQ(InitBoard(), 1);
    *pid = CHmiRig::WaitForServer();
    ASSERT_GT(*pid, 0);
    ASSERT_EQ(InitBoard(), 1);
    int library = 0, server = 0;
    ASSERT_EQ(GetServerVersion(&library, &server), 1);
  };
  auto linkController = [&] {
    ASSERT_TRUE(sim_->StartLan("127.0.0.1", rig_.LanPort())) << sim_->LastError();
    int count = 0;
    for (int i = 0; i < 500 && count != 1; ++i) {
      GetClientNum(&count);
      if (count != 1) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(count, 1);
    ASSERT_EQ(SetLinkType(0), 1);
    ASSERT_EQ(OpenLink(kClientId, 0), 1);
  };

  pid_t server = 0;
  ASSERT_NO_FATAL_FAILURE(startServer(&server));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(linkController());
    sim_->TakeRequests();
    sim_->SetFault(Fault::kLate, kLateMs, -1);

    // The server is killed once the controller has the request: its reply
    // is then still seconds away.
    std::atomic<bool> killed{false};
    std::atomic<bool> returned{false};
    std::thread killer([&] {
      if (WaitForRequest(*sim_, c.reachedController)) killed = kill(server, SIGKILL) == 0;
      // A wait that does not end is ended by a reply after 20 s, so the case
      // fails on its result instead of hanging.
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!returned && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
      if (!returned) EndWaitWithReply();
    });
    const auto t0 = std::chrono::steady_clock::now();
    const int result = c.call();
    returned = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    killer.join();
    std::printf("%s: %d after %.2f s\n", c.name, result, seconds);
    std::fflush(stdout);  // before the next InitBoard forks this process
    ASSERT_TRUE(killed.load()) << "the request did not reach the controller";
    EXPECT_EQ(result, c.result);
    ASSERT_TRUE(WaitEnded(server));
    // The controller's link ended with the server; its finished thread is
    // joined before InitBoard forks this process to start the next one.
    sim_->Stop();
    sim_->ClearFaults();

    // The killed server's window is gone for the library at once (though
    // nobody has reaped the process), and InitBoard starts a fresh server.
    EXPECT_EQ(HMI_Stop(), -5);
    const pid_t killedServer = server;
    ASSERT_NO_FATAL_FAILURE(startServer(&server));
    EXPECT_NE(server, killedServer);
  }
  // The fresh server reaches the controller again.
  ASSERT_NO_FATAL_FAILURE(linkController());
  EXPECT_EQ(HMI_Jog(1, 5.0f), 1);
  EXPECT_EQ(DownloadFile(2, work.c_str()), 1);
  EXPECT_TRUE(CHmiRig::StopServer());
  EXPECT_EQ(rig_.SanitizerReports(), "");
}

// Through vrcctl processes only.
TEST_F(ServerLossTest, HmiKilledDuringItsRequestLeavesTheServerServing) {
  ASSERT_EQ(RunVrcctl({"init"}).exitCode, 0);
  const pid_t server = CHmiRig::WaitForServer();
  ASSERT_GT(server, 0);
  ASSERT_TRUE(sim_->StartLan("127.0.0.1", rig_.LanPort())) << sim_->LastError();
  ASSERT_TRUE(LinkControllerWithVrcctl(kClientId));

  // A download on a slow controller; its HMI is killed while it waits.
  const std::string work = WriteWorkFile(rig_.Root(), "slow.wkf", 3000);
  sim_->TakeRequests();
  sim_->SetFault(Fault::kLate, kLateMs, -1);
  int output = -1;
  const pid_t hmi = StartWithPipe(VRCCTL_BIN, {"download", "2", work}, &output);
  ASSERT_GT(hmi, 0);
  const bool reached = WaitForRequest(*sim_, IsFileRequest);
  kill(hmi, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(hmi, &status, 0), hmi);
  close(output);
  ASSERT_TRUE(reached) << "the download did not reach the controller";
  EXPECT_TRUE(WIFSIGNALED(status));
  sim_->ClearFaults();

  // The server finishes the transfer and, with nobody to take its reply,
  // frees the slot: it goes back to polling the idle controller.
  for (int i = 0; i < 1500 && sim_->Files(2).empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(sim_->Files(2).size(), 1u) << "the transfer did not finish";
  sim_->TakeRequests();
  EXPECT_TRUE(WaitForRequest(*sim_, IsStatusPoll)) << "the server did not return to idle";

  // The next HMI process is served at once, by the same server.
  const auto t0 = std::chrono::steady_clock::now();
  const HmiRun jog = RunVrcctl({"-v", "jog", "1", "5.0"});
  std::printf("next HMI process served after %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_TRUE(jog.ended);
  EXPECT_EQ(jog.exitCode, 0) << jog.output;
  EXPECT_NE(jog.output.find("HMI_Jog -> 1"), std::string::npos) << jog.output;
  EXPECT_EQ(CHmiRig::ServerPid(), server);
  EXPECT_TRUE(CHmiRig::StopServer());
  EXPECT_EQ(rig_.SanitizerReports(), "");
}

}  // namespace
}  // namespace tevo::e2e
