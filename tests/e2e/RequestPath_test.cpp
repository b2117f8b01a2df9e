// The library and the real server program, through the window bus: the
// library starts the server itself, shakes hands, and runs requests.

#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "VRC734.h"
#include "Version.h"
#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"
#include "tests/support/LoopbackNetwork.h"

namespace {

// The pid of the server from its window's socket name (<pid>.<n>).
pid_t ServerPid(const std::string& runtime) {
  DIR* d = opendir((runtime + "/TEVO-Server").c_str());
  if (!d) return 0;
  pid_t pid = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') pid = pid_t(std::atol(e->d_name));
  closedir(d);
  return pid;
}

class RequestPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    runtime_ = root_ + "/rt";
    setenv("TEVO_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("TEVO_LAN_PORT", "0", 1);  // a port of its own for the started server
    ASSERT_TRUE(tevo::rig::SetLoopbackNetwork(root_));
    setenv("TEVO_SERVER_PATH", TEVO_SERVER_BIN, 1);
  }
  void TearDown() override {
    pid_t pid = ServerPid(runtime_);
    if (pid > 0) {
      kill(pid, SIGTERM);
      for (int i = 0; i < 300 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string root_;
  std::string runtime_;
};

TEST_F(RequestPathTest, LibraryStartsTheServerThenTalksToIt) {
  // No server yet: InitBoard starts one and does not wait for it.
  ASSERT_EQ(InitBoard(), 1);
  int lib = 0, srv = 0;
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = tevo::CWindowBus::FindWindow(tevo::msg::kServerWindowTitle).IsNull() == false;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(up) << "the started server did not make its window";
  pid_t pid = ServerPid(runtime_);
  EXPECT_NE(pid, 0);
  EXPECT_NE(getppid(), pid);

  // The second InitBoard completes the handshake: replies now carry the
  // 100-byte status block behind their payload.
  ASSERT_EQ(InitBoard(), 1);
  ASSERT_EQ(GetServerVersion(&lib, &srv), 1);
  EXPECT_EQ(unsigned(srv), TEVO_VERSION_PACKED);
  EXPECT_EQ(unsigned(lib), TEVO_VERSION_PACKED);
  // The version reply arrives inside the send (the window thread answers at
  // once), so the mark set after each send is the last write to byte 4.
  unsigned char status[100];
  ASSERT_EQ(HMI_GetStatus(status, sizeof status), 1);
  EXPECT_EQ(status[4] & 1, 1);

  // No controller link: a controller command reports the link failure (-4
  // from the server, so the library gives -4), and no controller is counted.
  EXPECT_EQ(HMI_Jog(1, 5.0f), -4);
  int count = 77;
  EXPECT_EQ(GetClientNum(&count), 1);
  EXPECT_EQ(count, 0);

  // The server ends on SIGTERM and leaves no window behind.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (int i = 0; i < 300 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_EQ(HMI_PauseWork(), -5);
}

}  // namespace
