// The server program: help text, the single instance, answering a client,
// and a clean end on the terminate request.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "ServerHarness.h"
#include "ServerProcess.h"
#include "Version.h"

extern char** environ;

namespace tevo::test {
namespace {

// Window addresses of process `pid` left in the runtime folder.
size_t AddressesOf(const std::string& runtime, pid_t pid) {
  const std::filesystem::path folder = std::filesystem::path(runtime) / msg::kServerWindowTitle;
  std::error_code ec;
  size_t n = 0;
  const std::string prefix = std::to_string(pid) + ".";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

TEST(ServerProcessTest, HelpListsTheOptionAndTheEnvironment) {
  ScopedRuntimeDir runtime;
  ServerProcess help(runtime.path(), "help", {"--help"});
  ASSERT_GT(help.pid(), 0);
  EXPECT_EQ(help.WaitExit(), 0);
  const std::string out = help.Out();
  for (const char* word : {"--headless", "TEVO_RUNTIME_DIR", "TEVO_SERVER_PATH", "TEVO_CONFIG_DIR",
                           "TEVO_LAN_PORT", "TEVO_DISCOVERY_ADDR", "TEVO_DHCP_PORT",
                           "TEVO_ADAPTERS", "TEVO_SYSFS_ROOT", "TEVO_DEV_ROOT"}) {
    EXPECT_NE(out.find(word), std::string::npos) << word;
  }
}

TEST(ServerProcessTest, SingleInstanceServesAndEndsCleanlyOnTerminate) {
  ScopedRuntimeDir runtime;
  ASSERT_FALSE(runtime.path().empty());

  ServerProcess first(runtime.path(), "first");
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(WaitUntil([] { return !CWindowBus::FindWindow(msg::kServerWindowTitle).IsNull(); },
                        10s));
  EXPECT_EQ(AddressesOf(runtime.path(), first.pid()), 1u);

  ServerProcess second(runtime.path(), "second");
  ASSERT_GT(second.pid(), 0);
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(second.Err().find("服务器程序已经在运行!"), std::string::npos) << second.Err();
  EXPECT_NE(second.Err().find("请先停止服务器程序，在重新启动本程序！"), std::string::npos);
  EXPECT_EQ(AddressesOf(runtime.path(), second.pid()), 0u);

  // The first still answers.
  FakeWindow client;
  ASSERT_TRUE(client.Start());
  ASSERT_EQ(SendToServer(msg::CMD_GET_SERVER_VERSION, {}).bus, BUS_OK);
  ASSERT_TRUE(client.WaitFor(1));
  const Received version = client.received()[0];
  EXPECT_EQ(version.code, msg::REPLY_OK);
  ASSERT_EQ(version.bytes.size(), msg::kVersionReplySize);
  EXPECT_EQ(LoadU32(version.bytes.data()), TEVO_VERSION_PACKED);
  // A queued request without a handler (0x20009 has none) is answered REPLY_FAIL.
  ASSERT_EQ(SendToServer(0x20009, {}).handler, 0);
  ASSERT_TRUE(client.WaitFor(2));
  EXPECT_EQ(client.received()[1].code, msg::REPLY_FAIL);
  client.Stop();

  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.WaitExit(), 0) << first.Err();
  EXPECT_EQ(AddressesOf(runtime.path(), first.pid()), 0u);
  const std::string out = first.Out();
  EXPECT_NE(out.find("Server is runing...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("GetServer Version done\n"), std::string::npos) << out;
  // The window's log lines end in a plain newline on the console (the LAN
  // server's own diagnostic lines keep their bytes exactly).
  EXPECT_EQ(out.find("Server is runing...\r"), std::string::npos);
}

// Standard output is a pipe whose reader goes away (a terminal closed, a
// "| head" that ended): the server's next lines are lost, the server is not.
TEST(ServerProcessTest, ServesOnWhenTheReaderOfItsOutputHasGone) {
  ScopedRuntimeDir runtime;
  ASSERT_FALSE(runtime.path().empty());
  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  ServerProcess server(runtime.path(), "piped", {"--headless"}, pipefd[1]);
  close(pipefd[1]);
  ASSERT_GT(server.pid(), 0);
  // Its first lines arrive; then the reader goes.
  std::string seen;
  char buf[256];
  while (seen.find("Server is runing...") == std::string::npos) {
    const ssize_t n = read(pipefd[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << seen << server.Err();
    seen.append(buf, size_t(n));
  }
  close(pipefd[0]);

  // Every version request logs a line to the closed pipe, and is answered.
  FakeWindow client;
  ASSERT_TRUE(client.Start());
  constexpr size_t kRequests = 5;
  for (size_t i = 1; i <= kRequests; ++i) {
    ASSERT_EQ(SendToServer(msg::CMD_GET_SERVER_VERSION, {}).bus, BUS_OK) << "request " << i;
    ASSERT_TRUE(client.WaitFor(i)) << "request " << i;
    EXPECT_EQ(client.received()[i - 1].code, msg::REPLY_OK);
  }
  client.Stop();
  EXPECT_TRUE(server.Running()) << "ended by signal " << server.Signal();
  ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
  EXPECT_EQ(server.WaitExit(), 0) << server.Err();
}

}  // namespace
}  // namespace tevo::test
