// The server that InitBoard starts, seen from an HMI whose output is a pipe
// ("vrcctl init | cat"): the pipe ends with the HMI, and the server writes
// its lines to its log file in the runtime folder, never to the HMI's
// streams.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/HmiRig.h"

namespace tevo::e2e {
namespace {

std::string LinkOf(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TEST(ServerLaunchTest, HmiOutputPipeEndsWithTheHmiAndTheServerLogsToItsFile) {
  CHmiRig rig;
  ASSERT_TRUE(rig.Ready());
  ASSERT_EQ(CHmiRig::ServerPid(), 0);

  // No server yet: vrcctl starts one, waits for it, shakes hands and ends.
  // Its pipe must end with it (a limit well above the 3 s it may wait for
  // the started server).
  const HmiRun init = RunVrcctl({"-v", "init"}, 20s);
  EXPECT_TRUE(init.ended) << "the HMI's output pipe did not end: " << init.output;
  EXPECT_EQ(init.exitCode, 0) << init.output;
  EXPECT_NE(init.output.find("InitBoard -> 1"), std::string::npos) << init.output;

  const pid_t server = CHmiRig::WaitForServer();
  ASSERT_GT(server, 0);
  const std::string fd = "/proc/" + std::to_string(server) + "/fd/";
  EXPECT_EQ(LinkOf(fd + "0"), "/dev/null");
  EXPECT_EQ(LinkOf(fd + "1"), rig.ServerLog());
  EXPECT_EQ(LinkOf(fd + "2"), rig.ServerLog());

  // The next HMI finds it running, and the server's lines are in its log.
  const HmiRun version = RunVrcctl({"-v", "version"});
  EXPECT_TRUE(version.ended);
  EXPECT_EQ(version.exitCode, 0) << version.output;
  EXPECT_NE(version.output.find("GetServerVersion -> 1"), std::string::npos) << version.output;
  const std::string log = CHmiRig::ReadFile(rig.ServerLog());
  EXPECT_NE(log.find("Server is runing..."), std::string::npos) << log;
  EXPECT_NE(log.find("GetServer Version done"), std::string::npos) << log;
  EXPECT_EQ(version.output.find("GetServer Version done"), std::string::npos) << version.output;
  EXPECT_TRUE(CHmiRig::StopServer());
  EXPECT_EQ(rig.SanitizerReports(), "");
}

}  // namespace
}  // namespace tevo::e2e
