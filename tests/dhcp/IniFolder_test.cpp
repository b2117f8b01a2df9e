// Where TQ_DHCP.ini (and the outside DHCP program's folder) is looked for:
// TEVO_CONFIG_DIR, else the program's folder, else, for a program in a folder
// the user may not write (an installed one), the user's own configuration
// folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "server/dhcp/IniFile.h"
#include "tests/platform/Unprivileged.h"

namespace tevo {
namespace {

class IniFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/inifolder.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    chmod(root_.c_str(), 0777);  // the unprivileged part writes here too
    saved_ = CProcess::Env("TEVO_CONFIG_DIR");
  }
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("TEVO_CONFIG_DIR");
    } else {
      setenv("TEVO_CONFIG_DIR", saved_.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string root_;
  std::string saved_;
};

TEST_F(IniFolderTest, TheVariableComesFirst) {
  setenv("TEVO_CONFIG_DIR", root_.c_str(), 1);
  EXPECT_EQ(CIniFile::DefaultFolder(), root_);
}

TEST_F(IniFolderTest, AProgramFolderTheUserMayNotWriteGivesTheUsersOwnFolder) {
  unsetenv("TEVO_CONFIG_DIR");
  const std::string program = CProcess::FolderOf(CProcess::ExecutablePath());
  const std::string home = root_;
  const int failed = rig::RunUnprivileged([&] {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const std::string folder = CIniFile::DefaultFolder();
    if (CProcess::IsWritableFolder(program)) return folder == program ? 0 : 1;
    // Not writable (the build folder belongs to someone else): the user's own.
    if (folder != home + "/.config/tevo") return 2;
    return std::filesystem::is_directory(folder) ? 0 : 3;
  });
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace tevo
