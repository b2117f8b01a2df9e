// A file written in full beside the one it replaces: the old one stays until
// the new one is whole, nothing is left behind on any way out, and links and
// permission bits survive.

#include "platform/FileReplacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TestBytes.h"

namespace tevo {
namespace {

namespace fs = std::filesystem;
using rig::Bytes;

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fr.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  size_t Entries() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

  std::string dir_;
};

TEST_F(FileReplacementTest, ReplacesOnlyOnCommitAndLeavesNothingBehind) {
  const std::string path = rig::WriteFile(dir_ + "/a.wkf", {'o', 'l', 'd'});
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  {
    CFileReplacement file;
    ASSERT_EQ(file.Begin(path), REPLACE_OK);
    ASSERT_EQ(file.Write("new ", 4), REPLACE_OK);
    ASSERT_EQ(file.Write("file", 4), REPLACE_OK);
    EXPECT_EQ(rig::ReadFile(path), (Bytes{'o', 'l', 'd'}));  // not yet
    EXPECT_EQ(Entries(), 2u);
    ASSERT_EQ(file.Commit(), REPLACE_OK);
  }
  EXPECT_EQ(rig::ReadFile(path), (Bytes{'n', 'e', 'w', ' ', 'f', 'i', 'l', 'e'}));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  EXPECT_EQ(Entries(), 1u);

  // Abandoned, or dropped without a commit: the old file stays.
  for (bool abandon : {true, false}) {
    CFileReplacement file;
    ASSERT_EQ(file.Begin(path), REPLACE_OK);
    ASSERT_EQ(file.Write("xx", 2), REPLACE_OK);
    if (abandon) file.Abandon();
  }
  EXPECT_EQ(rig::ReadFile(path).size(), 8u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileReplacementTest, ALinkStaysALinkAndItsFileGetsTheContent) {
  fs::create_directory(dir_ + "/real");
  const std::string target = rig::WriteFile(dir_ + "/real/b.wkf", {1});
  fs::create_symlink("real/b.wkf", dir_ + "/link.wkf");
  CFileReplacement file;
  ASSERT_EQ(file.Begin(dir_ + "/link.wkf"), REPLACE_OK);
  EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), fs::path(dir_ + "/real"));
  ASSERT_EQ(file.Write("\x02\x03", 2), REPLACE_OK);
  ASSERT_EQ(file.Commit(), REPLACE_OK);
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link.wkf"));
  EXPECT_EQ(rig::ReadFile(target), (Bytes{2, 3}));
}

TEST_F(FileReplacementTest, FailuresLeaveTheTargetAsItWas) {
  EXPECT_EQ(CFileReplacement().Begin(dir_ + "/no/such/folder/c.wkf"), REPLACE_NOT_FOUND);
  // A target that is a folder cannot be replaced by a file: the commit fails
  // and its temporary file goes.
  fs::create_directory(dir_ + "/d.wkf");
  CFileReplacement file;
  ASSERT_EQ(file.Begin(dir_ + "/d.wkf"), REPLACE_OK);
  ASSERT_EQ(file.Write("x", 1), REPLACE_OK);
  EXPECT_NE(file.Commit(), REPLACE_OK);
  EXPECT_TRUE(fs::is_directory(dir_ + "/d.wkf"));
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(file.Write("y", 1), REPLACE_IO);  // nothing begun any more
}

}  // namespace
}  // namespace tevo
