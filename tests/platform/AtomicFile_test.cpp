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

#include "tests/platform/Unprivileged.h"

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

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

TEST_F(AtomicFileTest, ALinkIsSavedThroughToTheFileItNames) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(fs::create_directory(dir_ / "real"));
  const std::string target = (dir_ / "real" / "target.ini").string();
  Write(target, "old");
  fs::create_symlink("real/target.ini", path_);  // relative: beside the link

  ASSERT_EQ(Replace("new"), ATOMIC_OK);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(fs::read_symlink(path_), "real/target.ini");
  EXPECT_EQ(Read(target), "new");
  // The temporary file went beside the target, and is gone again.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_)));
  EXPECT_FALSE(fs::exists(CAtomicFile::TemporaryPath(target)));
  std::string resolved;
  ASSERT_EQ(CAtomicFile::ResolveLinks(path_, &resolved), ATOMIC_OK);
  EXPECT_EQ(resolved, (dir_ / "real/target.ini").string());

  // A chain of links, the last one absolute.
  const std::string chain = (dir_ / "chain.ini").string();
  fs::create_symlink(path_, chain);
  ASSERT_EQ(CAtomicFile::Replace(chain, "newer", 5), ATOMIC_OK);
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Read(target), "newer");

  // A link to a file that does not exist yet: the file is made there.
  const std::string dangling = (dir_ / "dangling.ini").string();
  fs::create_symlink("real/later.ini", dangling);
  ASSERT_EQ(CAtomicFile::Replace(dangling, "first", 5), ATOMIC_OK);
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(Read((dir_ / "real" / "later.ini").string()), "first");

  // Links that loop: refused, nothing made.
  const std::string a = (dir_ / "a.ini").string();
  const std::string b = (dir_ / "b.ini").string();
  fs::create_symlink("b.ini", a);
  fs::create_symlink("a.ini", b);
  EXPECT_EQ(CAtomicFile::Replace(a, "x", 1), ATOMIC_DENIED);
  EXPECT_TRUE(fs::is_symlink(a));
  EXPECT_TRUE(fs::is_symlink(b));
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsMode) {
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664), mode_t(0444), mode_t(0755)}) {
    Write(path_, "old");
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    ASSERT_EQ(Replace("new"), ATOMIC_OK) << std::oct << mode;
    EXPECT_EQ(Read(path_), "new");
    EXPECT_EQ(ModeOf(path_), mode) << std::oct << mode;
  }
  // A new file gets the usual mode: 0666 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  std::filesystem::remove(path_);
  ASSERT_EQ(Replace("new"), ATOMIC_OK);
  EXPECT_EQ(ModeOf(path_), 0666 & ~mask);
}

// A folder the saver may not write into (a program folder, say) holding a
// file it may write: the file is overwritten in place. A file it may not
// write either stays as it was.
TEST_F(AtomicFileTest, AFolderThatTakesNoTemporaryFileGetsTheFileOverwrittenInPlace) {
  Write(path_, "old content, longer than the new");
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  const ino_t inode = InodeOf(path_);
  EXPECT_EQ(rig::RunUnprivileged([this] {
              // The set-up holds for whoever runs this: the folder is closed.
              if (access(dir_.c_str(), W_OK) == 0) return 9;
              if (CAtomicFile::SaveWay(path_) != ATOMIC_SAVE_IN_PLACE) return 1;
              if (CAtomicFile::Replace(path_, "new", 3) != ATOMIC_OK) return 2;
              return 0;
            }),
            0);
  EXPECT_EQ(Read(path_), "new");
  EXPECT_EQ(InodeOf(path_), inode);  // the same file, not a new one
  EXPECT_EQ(ModeOf(path_), 0666u);
  EXPECT_FALSE(std::filesystem::exists(temporary_));

  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  EXPECT_EQ(rig::RunUnprivileged([this] {
              if (CAtomicFile::SaveWay(path_) != ATOMIC_SAVE_NONE) return 1;
              if (CAtomicFile::Replace(path_, "newer", 5) != ATOMIC_DENIED) return 2;
              // A file that does not exist cannot be written in place.
              const std::string absent = (dir_ / "absent.ini").string();
              if (CAtomicFile::SaveWay(absent) != ATOMIC_SAVE_NONE) return 3;
              if (CAtomicFile::Replace(absent, "x", 1) != ATOMIC_DENIED) return 4;
              return 0;
            }),
            0);
  EXPECT_EQ(Read(path_), "new");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.ini"));

  // A writable folder takes the whole-file save.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(CAtomicFile::SaveWay(path_), ATOMIC_SAVE_WHOLE);
}

}  // namespace
}  // namespace tevo
