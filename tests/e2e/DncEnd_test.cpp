// A terminate request while the server streams a long DNC work to the
// controller: the worker sees the stop between two steps and the server ends
// within two seconds, long before the file has gone out.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HmiRig.h"
#include "VRC734.h"
#include "sim/ControllerSim.h"

namespace tevo::e2e {
namespace {

TEST(DncEndTest, TerminateDuringADncStreamEndsTheServerWithinTwoSeconds) {
  CHmiRig rig;
  ASSERT_TRUE(rig.Ready());
  // A work file far longer than the stream can carry in the test's time.
  const std::string path = rig.Root() + "/long.wkf";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, 'D');
    for (int i = 0; i < 256; ++i) out << block;
  }
  ASSERT_EQ(InitBoard(), 1);  // starts the server
  const pid_t server = CHmiRig::WaitForServer();
  ASSERT_GT(server, 0);
  sim::CControllerSim controller(sim::CControllerSim::Options{});
  bool started = false;
  for (int i = 0; i < 500 && !started; ++i) {
    started = controller.StartLan("127.0.0.1", rig.LanPort());
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started) << controller.LastError();
  int count = 0;
  for (int i = 0; i < 500 && count != 1; ++i) {
    GetClientNum(&count);
    if (count != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(count, 1);
  ASSERT_EQ(SetLinkType(0), 1);
  ASSERT_EQ(OpenLink(1, 0), 1);
  ASSERT_EQ(HMI_StartDNCWork(path.c_str()), 1);
  // The stream runs.
  for (int i = 0; i < 1000 && controller.Dnc().length < (1u << 20); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(controller.Dnc().length, 1u << 20);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(server, SIGTERM), 0);
  EXPECT_TRUE(WaitEnded(server, std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_LT(controller.Dnc().length, 256u << 20);
  EXPECT_FALSE(controller.Dnc().lastChunk);
  const std::string log = CHmiRig::ReadFile(rig.ServerLog());
  EXPECT_NE(log.find("Server stopped."), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_EQ(rig.SanitizerReports(), "");
}

}  // namespace
}  // namespace tevo::e2e
