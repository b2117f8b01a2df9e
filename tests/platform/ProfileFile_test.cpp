/*
 * Tests CProfileFile, which edits key-value lines under bracketed section headers. Edit is fed a
 * file's bytes plus a section, key and value, and its output is compared whole with the expected
 * text. IsWritable says whether those three strings can form a line at all. WriteString applies
 * one edit to a file on disk. The disk tests share a fixture that gives each of them a fresh
 * temporary folder and deletes it afterwards.
 */
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tevo {
namespace {

// Reads the whole file as raw bytes so that line ends can be compared exactly. If the file cannot
// be opened, the iterator range is empty and the result is an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Edits of a file's text: which line changes, where a new one goes, and
// that every other byte stays.
TEST(ProfileFileEdit, SetsOneKeyAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // Each case gives the text before, the arguments to Edit and the full text expected after.
  // Section and key are matched without regard to case, and a replaced line keeps the file's own
  // spelling of the key. New lines end in CRLF even in a file that uses LF elsewhere. A new key
  // goes after the section's last non-blank line. Lines before the first header belong to no
  // section.
  const Case cases[] = {
      {"empty file", "", "General", "A", "1", "[General]\r\nA=1\r\n"},
      {"new section at the end", "[One]\r\nX=1\r\n", "Two", "Y", "2", "[One]\r\nX=1\r\n[Two]\r\nY=2\r\n"},
      {"new section after a last line without line end", "[One]\r\nX=1", "Two", "Y", "2",
       "[One]\r\nX=1\r\n[Two]\r\nY=2\r\n"},
      {"new key at the end of its section, before the next", "[A]\r\nk=1\r\n[B]\r\nm=2\r\n", "a", "n", "3",
       "[A]\r\nk=1\r\nn=3\r\n[B]\r\nm=2\r\n"},
      {"new key before the blank lines that end its section", "[A]\r\nk=1\r\n\r\n\r\n[B]\r\n", "A", "n", "3",
       "[A]\r\nk=1\r\nn=3\r\n\r\n\r\n[B]\r\n"},
      {"new key in a section whose header is the last line", "[A]", "A", "k", "1", "[A]\r\nk=1\r\n"},
      {"replaced value, key spelled as in the file", "[General]\r\nLeaseTime = 5\r\nX=1\r\n", "GENERAL",
       "leasetime", "86400", "[General]\r\nLeaseTime=86400\r\nX=1\r\n"},
      {"same key in another section untouched", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", "B", "K", "9",
       "[A]\r\nk=1\r\n[B]\r\nk=9\r\n"},
      {"first of a repeated section", "[A]\r\nk=1\r\n[A]\r\nk=2\r\n", "A", "k", "3",
       "[A]\r\nk=3\r\n[A]\r\nk=2\r\n"},
      {"header with blanks inside the brackets", "[ A ]\r\nk=1\r\n", "A", "k", "2", "[ A ]\r\nk=2\r\n"},
      {"other lines kept byte for byte", "; note\nfree text\n[A]\n;k=0\nk=1\nj = 2 \n", "A", "k", "5",
       "; note\nfree text\n[A]\n;k=0\nk=5\r\nj = 2 \n"},
      {"a key that only starts like it is another key", "[A]\r\nkey2=1\r\n", "A", "key", "x",
       "[A]\r\nkey2=1\r\nkey=x\r\n"},
      {"empty value", "[A]\r\nk=1\r\n", "A", "k", "", "[A]\r\nk=\r\n"},
      {"keys before the first section belong to none", "k=1\r\n", "A", "k", "2", "k=1\r\n[A]\r\nk=2\r\n"},
  };
  for (const Case& c : cases) {
    // All cases share one test body, so the trace adds the case's name to any failure message.
    SCOPED_TRACE(c.name);
    const std::string before = c.before;
    // Edit takes a pointer and a length, so the input is held in a std::string. For the empty file
    // this passes a size of 0.
    EXPECT_EQ(CProfileFile::Edit(before.data(), before.size(), c.section, c.key, c.value), c.after);
  }
}

// An empty value is allowed. An empty section, a blank key, a line break in any part, an '=' in
// the key or a ']' in the section is refused. Each of these would make the written line read back
// differently.
TEST(ProfileFileEdit, RefusesWhatCannotBeALine) {
  EXPECT_TRUE(CProfileFile::IsWritable("A", "k", ""));
  EXPECT_FALSE(CProfileFile::IsWritable("", "k", "v"));
  EXPECT_FALSE(CProfileFile::IsWritable("A", " ", "v"));
  EXPECT_FALSE(CProfileFile::IsWritable("A", "k", "v\r\nx=1"));
  EXPECT_FALSE(CProfileFile::IsWritable("A\n", "k", "v"));
  EXPECT_FALSE(CProfileFile::IsWritable("A", "k=j", "v"));
  EXPECT_FALSE(CProfileFile::IsWritable("A]", "k", "v"));
}

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array, not a
    // literal. A failed ASSERT in SetUp keeps the test body from running.
    char tmpl[] = "/tmp/pf.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Removes the folder together with whatever the test left in it.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// A series of writes builds the file a Windows reader expects.
TEST_F(ProfileFileTest, WritesBuildTheFile) {
  const std::string path = dir_ + "/x.ini";
  EXPECT_TRUE(CProfileFile::WriteString(path, "General", "SUBNETMASK", "255.255.255.0"));
  EXPECT_TRUE(CProfileFile::WriteString(path, "Settings", "Trace", "1"));
  EXPECT_TRUE(CProfileFile::WriteString(path, "general", "NODETYPE", "8"));
  EXPECT_TRUE(CProfileFile::WriteString(path, "Settings", "trace", "0"));
  // The lowercase "general" lands in the existing [General] section. The write of "trace" replaces
  // the Trace line but keeps Trace's spelling and its place.
  EXPECT_EQ(ReadFile(path), "[General]\r\nSUBNETMASK=255.255.255.0\r\nNODETYPE=8\r\n[Settings]\r\nTrace=0\r\n");
  // No leftover of the replacement beside it.
  int entries = 0;
  // Counting the folder's entries shows that WriteString leaves nothing but x.ini, such as a
  // temporary file, behind.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ProfileFileTest, FailuresLeaveTheFileAsItWas) {
  // No folder: nothing is made.
  EXPECT_FALSE(CProfileFile::WriteString(dir_ + "/missing/x.ini", "A", "k", "v"));
  // A failed write into a missing folder must not create that folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
  // A name that cannot be written: the file is not touched.
  const std::string path = dir_ + "/x.ini";
  std::ofstream(path, std::ios::binary) << "[A]\r\nk=1\r\n";
  // The value holds a line break, so the write is refused before anything on disk changes. The
  // read-back proves the bytes are unchanged.
  EXPECT_FALSE(CProfileFile::WriteString(path, "A", "k", "2\r\n[B]"));
  EXPECT_EQ(ReadFile(path), "[A]\r\nk=1\r\n");
  // A file that cannot be read (a folder in its place).
  std::filesystem::create_directory(dir_ + "/dir.ini");
  EXPECT_FALSE(CProfileFile::WriteString(dir_ + "/dir.ini", "A", "k", "v"));
  // Root passes every permission check, so a read-only folder proves nothing when the test runs as
  // root.
  if (geteuid() != 0) {
    // A folder that takes no file.
    chmod(dir_.c_str(), 0500);
    EXPECT_FALSE(CProfileFile::WriteString(dir_ + "/new.ini", "A", "k", "v"));
    chmod(dir_.c_str(), 0700);
  }
}

}  // namespace
}  // namespace tevo
