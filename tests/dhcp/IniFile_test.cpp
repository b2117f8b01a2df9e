/*
 * Exercises CIniFile against real files in a per-test folder. Reading starts with FindSection,
 * which opens the file and stops after the nth matching header. NextEntry then hands out entry
 * lines until it returns 0 at the next header or at end of file, leaving the file closed. The
 * write calls ClearFile, AppendSection and AppendLine leave the file closed and end any read. Read
 * calls return 1 on success and write calls return 0. The static helpers SplitEntry and ToAnsi are
 * checked on their own.
 */
#include "server/dhcp/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/dhcp/IniFileFixture.h"

namespace tevo {
namespace {

class IniFileTest : public IniFolderTest {
 protected:
  // Every entry NextEntry gives after FindSection(name, n); the file must be
  // closed afterwards.
  std::vector<std::string> Entries(CIniFile& ini, const char* name, uint16_t n = 1) {
    std::vector<std::string> out;
    // A marker string rather than an empty list, so a missing section and a section with no
    // entries fail differently.
    if (ini.FindSection(name, n) != 1) return {"<no section>"};
    std::string entry;
    while (ini.NextEntry(&entry) == 1) out.push_back(entry);
    // Once NextEntry stops returning 1 the file is expected to be closed, so callers need no
    // CloseFile.
    EXPECT_FALSE(ini.IsOpen());
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(IniFileTest, PathsAreInTheGivenFolder) {
  CIniFile withSlash(Folder() + "/");
  EXPECT_EQ(withSlash.ConfigPath(), IniPath());
  CIniFile plain(Folder());
  EXPECT_EQ(plain.ConfigPath(), IniPath());
  EXPECT_EQ(plain.LogPath(), Folder() + "/TQ_DHCP.log");
  EXPECT_FALSE(plain.IsOpen());
}

TEST_F(IniFileTest, DefaultPathsFollowTheVariableElseTheProgramFolder) {
  ASSERT_EQ(setenv(CIniFile::kFolderVariable, Folder().c_str(), 1), 0);
  EXPECT_EQ(CIniFile().ConfigPath(), IniPath());
  // With the variable gone, the folder of the running executable is used instead.
  ASSERT_EQ(unsetenv(CIniFile::kFolderVariable), 0);
  const std::string programFolder = CProcess::FolderOf(CProcess::ExecutablePath());
  EXPECT_EQ(CIniFile().ConfigPath(), programFolder + "/TQ_DHCP.ini");
  EXPECT_EQ(CIniFile().LogPath(), programFolder + "/TQ_DHCP.log");
}

TEST_F(IniFileTest, HeaderMatchesWithoutCaseAndOuterBlanksButNotInnerBlanks) {
  // Leading blanks and a tab before the bracket and blanks after it are ignored; "[settings]"
  // matches "Settings" regardless of case.
  WriteRaw(" \t[settings]  \nA=1\n[ Settings ]\nB=2\n[SETTINGS]\nC=3\n");
  CIniFile ini(Folder());
  EXPECT_EQ(Entries(ini, "Settings", 1), Lines{"A=1"});
  // "[ Settings ]" ends the first section but is no header of that name.
  EXPECT_EQ(Entries(ini, "Settings", 2), Lines{"C=3"});
  EXPECT_EQ(ini.FindSection("Settings", 3), 0);
  EXPECT_FALSE(ini.IsOpen());
  // The blanks inside the brackets belong to the name.
  EXPECT_EQ(ini.FindSection(" Settings ", 1), 1);
  // A found section leaves the file open.
  ini.CloseFile();
}

TEST_F(IniFileTest, OccurrencesAreCountedFromTheTop) {
  WriteRaw("[DHCP_ASSIGN]\nMAC=1\n[Other]\nX=0\n[dhcp_assign]\nMAC=2\n[DHCP_ASSIGN]\nMAC=3\n");
  CIniFile ini(Folder());
  EXPECT_EQ(Entries(ini, "DHCP_ASSIGN", 2), Lines{"MAC=2"});
  EXPECT_EQ(Entries(ini, "DHCP_ASSIGN", 3), Lines{"MAC=3"});
  EXPECT_EQ(Entries(ini, "DHCP_ASSIGN", 1), Lines{"MAC=1"});
  // Occurrence 0 finds nothing, like one past the last.
  for (uint16_t n : {uint16_t(4), uint16_t(0)}) {
    EXPECT_EQ(ini.FindSection("DHCP_ASSIGN", n), 0) << n;
    EXPECT_FALSE(ini.IsOpen()) << n;
  }
}

TEST_F(IniFileTest, FoundSectionLeavesTheFileOpenAfterItsHeader) {
  WriteRaw("X=0\n[A]\nX=1\n[B]\nY=2\n");
  CIniFile ini(Folder());
  ASSERT_EQ(ini.FindSection("b", 1), 1);
  EXPECT_TRUE(ini.IsOpen());
  // OpenForRead on an open file only rewinds it.
  ASSERT_EQ(ini.OpenForRead(), 1);
  std::string entry;
  ASSERT_EQ(ini.NextEntry(&entry), 1);
  EXPECT_EQ(entry, "X=0");
  EXPECT_EQ(ini.CloseFile(), 1);
  EXPECT_FALSE(ini.IsOpen());
  // Closing a file that is already closed still reports success.
  EXPECT_EQ(ini.CloseFile(), 1);
}

TEST_F(IniFileTest, OnlyEntryLinesAreHandedOutAndTheLastSectionEndsAtEndOfFile) {
  WriteRaw(
      "[S]\n;comment\n#comment\n\n   \t\nMAC=1\n/slash\n\\back\n?q\n*star\n-dash\n=eq\n!x\n"
      "\xC3\xA9t\xC3\xA9\n\x01z\n  9 nine  \nlast");  // no LF after the last line
  CIniFile ini(Folder());
  EXPECT_EQ(Entries(ini, "S"), (Lines{"MAC=1", "/slash", "\\back", "?q", "*star", "9 nine", "last"}));
}

TEST_F(IniFileTest, NextEntryConsumesTheNextHeader) {
  WriteRaw("[A]\nX=1\n[A]\nY=2\n");
  CIniFile ini(Folder());
  ASSERT_EQ(ini.FindSection("A", 1), 1);
  std::string entry = "unchanged";
  ASSERT_EQ(ini.NextEntry(&entry), 1);
  // The second [A] header is not passed over even though it has the searched name: NextEntry
  // returns 0, leaves its argument untouched and closes the file.
  ASSERT_EQ(ini.NextEntry(&entry), 0);
  EXPECT_EQ(entry, "X=1");
  EXPECT_FALSE(ini.IsOpen());
  // Without an open file there is nothing to read.
  EXPECT_EQ(ini.NextEntry(&entry), 0);
}

TEST_F(IniFileTest, LineEndingsReadAlike) {
  // "\r\r\n" is the ending the class's own writes produce, so files it writes read back.
  for (const char* eol : {"\n", "\r\n", "\r\r\n"}) {
    const std::string e = eol;
    WriteRaw("[Settings]" + e + "IPPOOL = 1.2.3.4-5" + e + e + "[Next]" + e + "K=V" + e);
    CIniFile ini(Folder());
    EXPECT_EQ(Entries(ini, "SETTINGS"), Lines{"IPPOOL = 1.2.3.4-5"}) << int(e.size());
    EXPECT_EQ(Entries(ini, "next"), Lines{"K=V"}) << int(e.size());
  }
}

TEST_F(IniFileTest, LinesHaveNoLengthLimit) {
  // A 200000-character value must come back whole.
  const std::string value(200000, 'v');
  WriteRaw("[S]\nK=" + value + "\n");
  CIniFile ini(Folder());
  EXPECT_EQ(Entries(ini, "S"), Lines{"K=" + value});
}

TEST_F(IniFileTest, SplitEntryTrimsAroundTheFirstSeparator) {
  struct Case {
    const char* text;
    int result;
    const char* key;
    const char* value;
  };
  // SplitEntry cuts at the first '=' and trims blanks and tabs on both sides. It returns 0 with
  // key and value set, or 1 with both left as they were when there is no separator.
  const Case cases[] = {
      {"  IPPOOL \t=  1.2.3.4-5  ", 0, "IPPOOL", "1.2.3.4-5"},
      {"=value", 0, "", "value"},
      {"key=", 0, "key", ""},
      {"a=b=c", 0, "a", "b=c"},
      {"a = b = c ", 0, "a", "b = c"},
      {"no separator", 1, "old key", "old value"},
      {"", 1, "old key", "old value"},
  };
  for (const Case& c : cases) {
    std::string key = "old key";
    std::string value = "old value";
    EXPECT_EQ(CIniFile::SplitEntry(&key, &value, c.text, '='), c.result) << c.text;
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(IniFileTest, ToAnsiRefusesWhatDoesNotFit) {
  char out[6] = "xxxxx";
  EXPECT_EQ(CIniFile::ToAnsi("abcde", out, sizeof out), 0);
  EXPECT_STREQ(out, "abcde");
  EXPECT_EQ(CIniFile::ToAnsi("", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  std::memcpy(out, "xxxxx", 6);
  // "abcdef" needs seven bytes, so the call gives -1 and leaves the buffer as an empty string.
  EXPECT_EQ(CIniFile::ToAnsi("abcdef", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(CIniFile::ToAnsi("a", out, 0), -1);
}

TEST_F(IniFileTest, AppendedLinesTurnEveryLineFeedIntoCarriageReturnLineFeed) {
  CIniFile ini(Folder());
  ASSERT_EQ(ini.ClearFile(), 0);
  EXPECT_EQ(ReadRaw(), "");
  ASSERT_EQ(ini.AppendSection("DHCP_ASSIGN"), 0);
  // Each LF gets a CR in front, so "\r\n\r\n" reaches the disk as "\r\r\n\r\r\n"; a text without
  // LF, like "K=V", gets no line end added.
  ASSERT_EQ(ini.AppendLine("IPADDR=192.168.7.3\r\n\r\n"), 0);
  ASSERT_EQ(ini.AppendLine("K=V"), 0);
  EXPECT_FALSE(ini.IsOpen());
  EXPECT_EQ(ReadRaw(), "[DHCP_ASSIGN]\r\r\nIPADDR=192.168.7.3\r\r\n\r\r\nK=V");

  // Read back: the entry, a skipped blank line, then the next one.
  EXPECT_EQ(Entries(ini, "DHCP_ASSIGN"), (Lines{"IPADDR=192.168.7.3", "K=V"}));

  ASSERT_EQ(ini.ClearFile(), 0);
  EXPECT_EQ(ReadRaw(), "");
}

// Appending while a section is being read closes the file, and the new line lands at the file's
// end.
TEST_F(IniFileTest, WritesEndARead) {
  WriteRaw("[A]\nX=1\n");
  CIniFile ini(Folder());
  ASSERT_EQ(ini.FindSection("A", 1), 1);
  ASSERT_EQ(ini.AppendLine("Y=2\n"), 0);
  EXPECT_FALSE(ini.IsOpen());
  EXPECT_EQ(Entries(ini, "A"), (Lines{"X=1", "Y=2"}));
}

TEST_F(IniFileTest, MissingFile) {
  CIniFile ini(Folder());
  EXPECT_EQ(ini.OpenForRead(), 0);
  EXPECT_EQ(ini.FindSection("Settings", 1), 0);
  EXPECT_FALSE(ini.IsOpen());
  EXPECT_FALSE(Exists());
  // Reads never create the file; the first write does.
  ASSERT_EQ(ini.AppendSection("Settings"), 0);
  EXPECT_EQ(ReadRaw(), "[Settings]\r\r\n");
  EXPECT_EQ(ini.FindSection("Settings", 1), 1);
  ini.CloseFile();

  // In a folder that does not exist, reads return 0 and every write returns 1.
  CIniFile nowhere(Folder() + "/no/such/folder");
  EXPECT_EQ(nowhere.OpenForRead(), 0);
  EXPECT_EQ(nowhere.ClearFile(), 1);
  EXPECT_EQ(nowhere.AppendSection("S"), 1);
  EXPECT_EQ(nowhere.AppendLine("x"), 1);
  EXPECT_FALSE(nowhere.IsOpen());
}

}  // namespace
}  // namespace tevo
