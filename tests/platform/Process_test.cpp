#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tevo {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pr.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string WriteScript(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }
  static bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream f(path);
      std::string line;
      if (f && std::getline(f, line) && !line.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string dir_;
};

TEST_F(ProcessTest, StartDetachedRunsInItsOwnSessionAndLeavesNoChild) {
  // The script reports its parent and session, then ends.
  std::string out = dir_ + "/out";
  std::string path = WriteScript("prog", "ps -o ppid=,sid= -p $$ > " + out + ".tmp; mv " + out + ".tmp " + out + "\n");
  ASSERT_EQ(CProcess::StartDetached(path), PROC_OK);
  ASSERT_TRUE(WaitForFile(out));
  std::ifstream f(out);
  long ppid = 0, sid = 0;
  f >> ppid >> sid;
  EXPECT_NE(ppid, long(getpid()));  // not our child: nothing for us to reap
  EXPECT_NE(sid, long(getsid(0)));  // a session of its own
  // No child of ours is left (a zombie would show here).
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, StartDetachedReportsWhatCannotBeStarted) {
  EXPECT_EQ(CProcess::StartDetached(dir_ + "/missing"), PROC_NOT_FOUND);
  EXPECT_EQ(CProcess::StartDetached(""), PROC_NOT_FOUND);
  std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "not a program";
  EXPECT_EQ(CProcess::StartDetached(plain), PROC_NOT_FOUND);  // not executable
}

TEST_F(ProcessTest, InstanceLockIsHeldUntilReleased) {
  int result = -99;
  auto first = CProcess::TryLockInstance(dir_, "inst.lock", &result);
  ASSERT_TRUE(first);
  EXPECT_EQ(result, PROC_OK);
  // flock locks belong to the open file: a second open in this process is
  // refused just like another process would be.
  EXPECT_FALSE(CProcess::TryLockInstance(dir_, "inst.lock", &result));
  EXPECT_EQ(result, PROC_OK);
  pid_t child = fork();
  if (child == 0) _exit(CProcess::TryLockInstance(dir_, "inst.lock") ? 1 : 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  first.reset();
  EXPECT_TRUE(CProcess::TryLockInstance(dir_, "inst.lock"));
  EXPECT_FALSE(CProcess::TryLockInstance(dir_ + "/no/such/folder", "x", &result));
  EXPECT_EQ(result, PROC_SYSTEM);
}

TEST(ProcessPaths, FolderAndEnvironment) {
  EXPECT_EQ(CProcess::FolderOf("/a/b/c"), "/a/b");
  EXPECT_EQ(CProcess::FolderOf("/c"), "/");
  EXPECT_EQ(CProcess::FolderOf("c"), ".");
  EXPECT_FALSE(CProcess::ExecutablePath().empty());
  EXPECT_EQ(CProcess::FolderOf(CProcess::ModulePathOf(reinterpret_cast<const void*>(&CProcess::FolderOf))),
            CProcess::FolderOf(CProcess::ExecutablePath()));
  setenv("TEVO_TEST_VAR", "", 1);
  EXPECT_EQ(CProcess::Env("TEVO_TEST_VAR", "fb"), "fb");
  setenv("TEVO_TEST_VAR", "v", 1);
  EXPECT_EQ(CProcess::Env("TEVO_TEST_VAR", "fb"), "v");
}

}  // namespace
}  // namespace tevo
