// Many short HMI processes in a row against one server, as operators' tools
// come and go: each vrcctl run starts, shakes hands, makes its call and ends.
// The server's descriptors and threads stay level.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim/ControllerSim.h"
#include "tests/e2e/HmiRig.h"
#include "tests/support/ProcessProbe.h"

namespace tevo::e2e {
namespace {

constexpr int8_t kClientId = 3;

TEST(HmiProcessesTest, ServerStaysLevelOverManyShortHmiProcesses) {
  CHmiRig rig;
  ASSERT_TRUE(rig.Ready());
  ASSERT_EQ(RunVrcctl({"init"}).exitCode, 0);
  const pid_t server = CHmiRig::WaitForServer();
  ASSERT_GT(server, 0);

  // A simulated controller linked, so that every other process talks to it.
  sim::CControllerSim controller(sim::CControllerSim::Options{0x00C0FFEE, kClientId, 0, false});
  ASSERT_TRUE(controller.StartLan("127.0.0.1", rig.LanPort())) << controller.LastError();
  ASSERT_TRUE(LinkControllerWithVrcctl(kClientId));

  // One answered by the server's window thread, one that its worker runs on
  // the controller.
  const std::vector<std::vector<std::string>> calls = {{"version"}, {"jog", "1", "5.0"}};
  auto runOne = [&](int i) {
    const HmiRun run = RunVrcctl(calls[size_t(i) % calls.size()]);
    const bool answered = run.ended && run.exitCode == 0;
    if (!answered) {
      const std::string log = CHmiRig::ReadFile(rig.ServerLog());
      ADD_FAILURE() << "process " << i << " (exit " << run.exitCode << "): " << run.output
                    << "the server's last lines:\n" << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    }
    return answered;
  };
  // The first runs give the server's threads what they keep for good.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(runOne(i));
  const int fdsBefore = rig::OpenDescriptors(server);
  const int threadsBefore = rig::Threads(server);

  constexpr int kProcesses = 200;
  int answered = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kProcesses; ++i) answered += runOne(i) ? 1 : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // The last process's connections close as the server notices its end.
  int fdsAfter = rig::OpenDescriptors(server);
  for (int i = 0; i < 200 && fdsAfter > fdsBefore; ++i) {
    std::this_thread::sleep_for(10ms);
    fdsAfter = rig::OpenDescriptors(server);
  }
  const int threadsAfter = rig::Threads(server);
  std::printf("%d HMI processes in %.1f s, %d answered; server descriptors %d -> %d, threads %d -> %d\n",
              kProcesses, seconds, answered, fdsBefore, fdsAfter, threadsBefore, threadsAfter);
  EXPECT_EQ(answered, kProcesses);
  EXPECT_LE(fdsAfter, fdsBefore);
  EXPECT_LE(threadsAfter, threadsBefore);
  EXPECT_EQ(CHmiRig::ServerPid(), server);
  EXPECT_TRUE(CHmiRig::StopServer());
  EXPECT_EQ(rig.SanitizerReports(), "");
}

}  // namespace
}  // namespace tevo::e2e
