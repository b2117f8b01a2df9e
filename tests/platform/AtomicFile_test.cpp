#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace tevo {
namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("tevo-atomic-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
    path_ = (dir_ / "file.ini").string();
    temporary_ = CAtomicFile::TemporaryPath(path_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  int Replace(const std::string& bytes) {
    return CAtomicFile::Replace(path_, bytes.data(), bytes.size());
  }

  std::filesystem::path dir_;
  std::string path_;
  std::string temporary_;
};

TEST_F(AtomicFileTest, CreatesAndReplacesWholeFiles) {
  const std::string binary("a\0b\r\r\nc", 7);
  ASSERT_EQ(Replace(binary), ATOMIC_OK);
  EXPECT_EQ(Read(path_), binary);
  ASSERT_EQ(Replace(std::string(100000, 'x')), ATOMIC_OK);
  ASSERT_EQ(Replace("short"), ATOMIC_OK);  // nothing of the longer file remains
  EXPECT_EQ(Read(path_), "short");
  ASSERT_EQ(CAtomicFile::Replace(path_, nullptr, 0), ATOMIC_OK);
  EXPECT_EQ(Read(path_), "");
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_FALSE(std::filesystem::exists(temporary_));
}

TEST_F(AtomicFileTest, AStaleTemporaryFileIsOverwritten) {
  Write(temporary_, std::string(5000, 'z'));
  ASSERT_EQ(Replace("new"), ATOMIC_OK);
  EXPECT_EQ(Read(path_), "new");
  EXPECT_FALSE(std::filesystem::exists(temporary_));
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFile) {
  Write(path_, "old");
  // The temporary name is taken by a folder.
  ASSERT_TRUE(std::filesystem::create_directory(temporary_));
  EXPECT_EQ(Replace("new"), ATOMIC_DENIED);
  EXPECT_EQ(Read(path_), "old");
  EXPECT_TRUE(std::filesystem::is_directory(temporary_));
  std::filesystem::remove(temporary_);

  // A symbolic link at the temporary name is not followed.
  const std::string elsewhere = (dir_ / "elsewhere").string();
  Write(elsewhere, "untouched");
  std::filesystem::create_symlink(elsewhere, temporary_);
  EXPECT_EQ(Replace("new"), ATOMIC_DENIED);
  EXPECT_EQ(Read(path_), "old");
  EXPECT_EQ(Read(elsewhere), "untouched");
  std::filesystem::remove(temporary_);

  // The target is a folder: the temporary file is written, the rename fails
  // and the temporary file is removed again.
  const std::string folderTarget = (dir_ / "sub").string();
  ASSERT_TRUE(std::filesystem::create_directory(folderTarget));
  EXPECT_NE(CAtomicFile::Replace(folderTarget, "x", 1), ATOMIC_OK);
  EXPECT_TRUE(std::filesystem::is_directory(folderTarget));
  EXPECT_FALSE(std::filesystem::exists(CAtomicFile::TemporaryPath(folderTarget)));

  EXPECT_EQ(CAtomicFile::Replace((dir_ / "missing" / "f").string(), "x", 1), ATOMIC_NOT_FOUND);
  EXPECT_EQ(CAtomicFile::Replace("", "x", 1), ATOMIC_IO);
}

TEST_F(AtomicFileTest, AReadOnlyFolderIsDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Write(path_, "old");
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(Replace("new"), ATOMIC_DENIED);
  EXPECT_EQ(Read(path_), "old");
}

}  // namespace
}  // namespace tevo
