/*
 * Checks how CIniFile turns TQ_DHCP.ini into a LeaseTable and back. LoadConfig takes the PC's LAN
 * address and hardware address, reads the first usable IPPOOL entry of the Settings section and
 * the DHCP_ASSIGN sections, and falls back to a default pool when none fits. It then writes the
 * file again through SaveLeaseTable or WriteDefaultConfig, which replace it by way of a temporary
 * file. Expected file text is written with CR LF and passed through Disk, because the writes add a
 * further CR. ParseMac, IsDottedQuad and AddAssignment are tested on their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/NetAdapters.h"
#include "server/dhcp/IniFile.h"
#include "tests/dhcp/IniFileFixture.h"

namespace tevo {
namespace {

// A text that cannot be parsed fails the test and yields 0.
uint32_t Ip(const std::string& text) {
  uint32_t address = 0;
  EXPECT_TRUE(CNetAdapters::ParseIpv4(text, &address)) << text;
  return address;
}

// Lower-case hex pairs joined by '-', the form the saved file uses; only the first six bytes are
// shown.
std::string MacText(const uint8_t* mac) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// The PC's hardware address handed to LoadConfig, once as bytes and once as saved text.
const uint8_t kOwnMac[kMacBytes] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const char kOwn[] = "02-00-00-00-00-01";

// One DHCP_ASSIGN section as the file holds it.
std::string Assign(const std::string& mac, const std::string& address) {
  // An empty MAC or address leaves that line out, for sections that lack one; a blank line ends
  // the section.
  std::string text = "[DHCP_ASSIGN]\n";
  if (!mac.empty()) text += "MAC=" + mac + "\n";
  if (!address.empty()) text += "IPADDR=" + address + "\n";
  return text + "\n";
}

// The default file for a network, as the loader writes it.
std::string DefaultFile(const std::string& first) {
  // Blanks around '=' and an end of 255, as WriteDefaultConfig writes it.
  return "[Settings]\r\nIPPOOL = " + first + "-255\r\n";
}

// Saved file text (before the CR LF conversion) for a pool and its held entries.
std::string SavedFile(const std::string& start, const char* endOctet,
                      const std::vector<std::pair<std::string, std::string>>& held) {
  // endOctet is text because the saver pads a one-digit end with a zero, so 5 is written as "05".
  std::string text = "[Settings]\r\nIPPOOL=" + start + "-" + endOctet + "\r\n\r\n";
  for (const auto& [address, mac] : held) {
    text += "[DHCP_ASSIGN]\r\nMAC=" + mac + "\r\nIPADDR=" + address + "\r\n\r\n";
  }
  return text;
}

class LeaseConfigTest : public IniFolderTest {
 protected:
  // Entries with a hardware address: address -> MAC text.
  static std::map<std::string, std::string> Held(const LeaseTable& table) {
    std::map<std::string, std::string> held;
    for (uint32_t i = 0; i < table.count; ++i) {
      const LeaseEntry& e = table.entries[i];
      if (!IsZeroMac(e.hardware)) held[CNetAdapters::FormatIpv4(e.address)] = MacText(e.hardware);
    }
    return held;
  }
  // Entry i must hold the start with i added to its last octet; for example, start .10 makes entry
  // 3 hold .13.
  static bool AddressesFollowTheStart(const LeaseTable& table) {
    for (uint32_t i = 0; i < table.count; ++i) {
      if (table.entries[i].address != WithLastOctet(table.start, uint8_t(LastOctet(table.start) + i)))
        return false;
    }
    return true;
  }
};

// 600 characters, enough to exceed the 511-character limit the cases below rely on.
const std::string kLong(600, '1');
// Twenty byte groups, the most ParseMac accepts into a kMaxMacBytes buffer; kMac21 adds one more.
const std::string kMac20 = "05-06-07-08-09-0a-0b-0c-0d-0e-0f-10-11-12-13-14-15-16-17-18";
const std::string kMac21 = kMac20 + "-19";

// Each case starts from a given file (or none) and a LAN address (or none), then checks the table,
// the held entries and the rewritten file.
TEST_F(LeaseConfigTest, LoadConfigBuildsThePoolAndTheAssignments) {
  using HeldMap = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string file;  // "-": no file
    const char* lan;   // "": no LAN address
    // 1 only when no file existed; a file with an unusable pool still gives 0.
    int result;
    const char* start;
    const char* end;
    // The count is end minus start plus one in the last octet, so .10 to .50 gives 41 and .20 to
    // .255 gives 236.
    uint32_t count;
    HeldMap held;
    // With a LAN address but no usable pool, the table runs from the LAN address to .255, yet the
    // file written is the default .1 to .255 of that network (defaultFor1); with a usable pool the
    // table itself is saved.
    std::string fileAfter;  // text before the CR LF conversion
  };
  // Assignment rules traced by the cases: for a MAC already held, the first section wins. A
  // section lacking IPADDR or MAC reuses the previous section's value. Addresses outside
  // start..end are ignored, with both ends counting as inside. An assignment to an address already
  // held, even the PC's own, replaces its hardware address.
  const std::string pool10to50 = "[Settings]\nIPPOOL=192.168.1.10-50\n\n";
  // Pool rules traced by the cases: only the first entry with both a key and a value counts, and
  // its key must be exactly IPPOOL. A start that is not a dotted quad gives no pool. A pool on a
  // different network from the LAN address gives the LAN network's .1 to .255 and drops the
  // assignments; without a LAN address the file's own network is kept, along with its assignments.
  const std::string defaultFor1 = DefaultFile("192.168.1.1");
  // End arithmetic traced by the cases: 300 gives 44 (300 - 256), "+5x" gives 5, "abc" gives 0 and
  // a huge number gives 255. An end below the start swaps the two, so start 10 with end 5 gives .5
  // to .10 (6 entries) and start 3 with end 0 gives .0 to .3 (4 entries). An end of -1 yields .10
  // to .255.
  const Case cases[] = {
      {"no file, LAN address", "-", "192.168.1.20", 1, "192.168.1.20", "192.168.1.255", 236,
       {{"192.168.1.20", kOwn}}, defaultFor1},
      {"no file, no LAN address", "-", "", 1, "192.168.7.1", "192.168.7.255", 255, {},
       DefaultFile("192.168.7.1")},
      {"pool on the PC's network, PC inside", pool10to50, "192.168.1.20", 0, "192.168.1.10",
       "192.168.1.50", 41, {{"192.168.1.20", kOwn}},
       SavedFile("192.168.1.10", "50", {{"192.168.1.20", kOwn}})},
      {"pool on the PC's network, PC above", pool10to50, "192.168.1.60", 0, "192.168.1.10",
       "192.168.1.50", 41, {}, SavedFile("192.168.1.10", "50", {})},
      {"pool on the PC's network, PC below", pool10to50, "192.168.1.5", 0, "192.168.1.10",
       "192.168.1.50", 41, {}, SavedFile("192.168.1.10", "50", {})},
      {"default file read back", defaultFor1, "192.168.1.20", 0, "192.168.1.1", "192.168.1.255", 255,
       {{"192.168.1.20", kOwn}}, SavedFile("192.168.1.1", "255", {{"192.168.1.20", kOwn}})},
      {"pool on another network: default for the PC's network, assignments dropped",
       "[Settings]\nIPPOOL=10.0.0.5-9\n" + Assign("aa-00-00-00-00-01", "10.0.0.6") +
           Assign("aa-00-00-00-00-02", "192.168.1.30"),
       "192.168.1.20", 0, "192.168.1.1", "192.168.1.255", 255, {{"192.168.1.20", kOwn}},
       SavedFile("192.168.1.1", "255", {{"192.168.1.20", kOwn}})},
      {"pool on another network, no LAN address: .1 to .255 of the file's network",
       "[Settings]\nIPPOOL=10.0.0.5-9\n" + Assign("aa-00-00-00-00-01", "10.0.0.6") +
           Assign("aa-00-00-00-00-02", "10.0.0.255"),
       "", 0, "10.0.0.1", "10.0.0.255", 255,
       {{"10.0.0.6", "aa-00-00-00-00-01"}, {"10.0.0.255", "aa-00-00-00-00-02"}},
       SavedFile("10.0.0.1", "255",
                 {{"10.0.0.6", "aa-00-00-00-00-01"}, {"10.0.0.255", "aa-00-00-00-00-02"}})},
      {"swapped ends", "[Settings]\nIPPOOL=192.168.1.50-10\n", "192.168.1.200", 0, "192.168.1.10",
       "192.168.1.50", 41, {}, SavedFile("192.168.1.10", "50", {})},
      {"end 300 wraps to 44", "[Settings]\nIPPOOL=192.168.1.10-300\n", "192.168.1.200", 0,
       "192.168.1.10", "192.168.1.44", 35, {}, SavedFile("192.168.1.10", "44", {})},
      {"end read like _wtoi: sign and trailing text", "[Settings]\nIPPOOL=192.168.1.10-+5x\n",
       "192.168.1.200", 0, "192.168.1.5", "192.168.1.10", 6, {}, SavedFile("192.168.1.5", "10", {})},
      {"end without digits is 0", "[Settings]\nIPPOOL=192.168.1.3-abc\n", "192.168.1.200", 0,
       "192.168.1.0", "192.168.1.3", 4, {}, SavedFile("192.168.1.0", "03", {})},
      {"huge end is clamped", "[Settings]\nIPPOOL=192.168.1.10-99999999999\n", "192.168.1.5", 0,
       "192.168.1.10", "192.168.1.255", 246, {}, SavedFile("192.168.1.10", "255", {})},
      {"negative end compares above the start", "[Settings]\nIPPOOL=192.168.1.10--1\n",
       "192.168.1.5", 0, "192.168.1.10", "192.168.1.255", 246, {},
       SavedFile("192.168.1.10", "255", {})},
      {"blanks around the separators", "[Settings]\n IPPOOL = 192.168.1.10 - 50 \n", "192.168.1.200",
       0, "192.168.1.10", "192.168.1.50", 41, {}, SavedFile("192.168.1.10", "50", {})},
      {"entries with an empty key or value are skipped",
       "[Settings]\n=1.2.3.4-5\nIPPOOL=\nnothing\nIPPOOL=192.168.1.10-50\n", "192.168.1.200", 0,
       "192.168.1.10", "192.168.1.50", 41, {}, SavedFile("192.168.1.10", "50", {})},
      {"another key first", "[Settings]\nPOOL=x\nIPPOOL=192.168.1.10-50\n", "192.168.1.20", 0,
       "192.168.1.20", "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"key in lower case", "[Settings]\nippool=192.168.1.10-50\n", "192.168.1.20", 0,
       "192.168.1.20", "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"no '-'", "[Settings]\nIPPOOL=192.168.1.10\n", "192.168.1.20", 0, "192.168.1.20",
       "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"two dots", "[Settings]\nIPPOOL=192.168.1-50\n", "192.168.1.20", 0, "192.168.1.20",
       "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"four dots", "[Settings]\nIPPOOL=192.168.1.1.10-50\n", "192.168.1.20", 0, "192.168.1.20",
       "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"a letter", "[Settings]\nIPPOOL=192.168.1.a-50\n", "192.168.1.20", 0, "192.168.1.20",
       "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"two dots in a row", "[Settings]\nIPPOOL=192..168.1-50\n", "192.168.1.20", 0, "192.168.1.20",
       "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"0.0.0.0", "[Settings]\nIPPOOL=0.0.0.0-50\n", "192.168.1.20", 0, "192.168.1.20",
       "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"255.255.255.255", "[Settings]\nIPPOOL=255.255.255.255-50\n", "192.168.1.20", 0,
       "192.168.1.20", "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"octet above 255", "[Settings]\nIPPOOL=192.168.1.300-50\n", "", 0, "192.168.7.1",
       "192.168.7.255", 255, {}, DefaultFile("192.168.7.1")},
      {"no Settings section: assignments unused",
       Assign("aa-00-00-00-00-01", "192.168.7.5"), "", 0, "192.168.7.1", "192.168.7.255", 255, {},
       DefaultFile("192.168.7.1")},
      {"a start value over 511 characters is no pool",
       "[Settings]\nIPPOOL=192.168.1.10-" + kLong + "\n", "192.168.1.20", 0, "192.168.1.20",
       "192.168.1.255", 236, {{"192.168.1.20", kOwn}}, defaultFor1},
      {"the first assignment of a hardware address wins",
       pool10to50 + Assign("aa-00-00-00-00-01", "192.168.1.30") +
           Assign("aa-00-00-00-00-01", "192.168.1.31"),
       "192.168.1.200", 0, "192.168.1.10", "192.168.1.50", 41,
       {{"192.168.1.30", "aa-00-00-00-00-01"}},
       SavedFile("192.168.1.10", "50", {{"192.168.1.30", "aa-00-00-00-00-01"}})},
      {"a section lacking IPADDR reuses the previous address",
       pool10to50 + Assign("aa-00-00-00-00-01", "192.168.1.30") + Assign("aa-00-00-00-00-02", ""),
       "192.168.1.200", 0, "192.168.1.10", "192.168.1.50", 41,
       {{"192.168.1.30", "aa-00-00-00-00-02"}},
       SavedFile("192.168.1.10", "50", {{"192.168.1.30", "aa-00-00-00-00-02"}})},
      {"a section lacking MAC reuses the previous hardware address",
       pool10to50 + Assign("aa-00-00-00-00-01", "192.168.1.30") + Assign("", "192.168.1.31"),
       "192.168.1.200", 0, "192.168.1.10", "192.168.1.50", 41,
       {{"192.168.1.30", "aa-00-00-00-00-01"}},
       SavedFile("192.168.1.10", "50", {{"192.168.1.30", "aa-00-00-00-00-01"}})},
      {"assignments outside the pool are ignored",
       pool10to50 + Assign("aa-00-00-00-00-01", "192.168.1.51") +
           Assign("aa-00-00-00-00-02", "192.168.1.9") + Assign("aa-00-00-00-00-03", "10.0.0.20") +
           Assign("aa-00-00-00-00-04", "192.168.1.50"),
       "192.168.1.200", 0, "192.168.1.10", "192.168.1.50", 41,
       {{"192.168.1.50", "aa-00-00-00-00-04"}},
       SavedFile("192.168.1.10", "50", {{"192.168.1.50", "aa-00-00-00-00-04"}})},
      {"an assignment replaces the PC's own entry",
       pool10to50 + Assign("aa-00-00-00-00-03", "192.168.1.20"), "192.168.1.20", 0,
       "192.168.1.10", "192.168.1.50", 41, {{"192.168.1.20", "aa-00-00-00-00-03"}},
       SavedFile("192.168.1.10", "50", {{"192.168.1.20", "aa-00-00-00-00-03"}})},
      {"MAC forms", pool10to50 + Assign("0:1:2:3:4:5", "192.168.1.11") +
                        Assign("00-11-22", "192.168.1.12") + Assign("aA:Bb-cC:dd-EE:Ff", "192.168.1.13") +
                        Assign(kMac20, "192.168.1.14"),
       "192.168.1.200", 0, "192.168.1.10", "192.168.1.50", 41,
       {{"192.168.1.11", "00-01-02-03-04-05"},
        {"192.168.1.12", "00-11-22-00-00-00"},
        {"192.168.1.13", "aa-bb-cc-dd-ee-ff"},
        {"192.168.1.14", "05-06-07-08-09-0a"}},
       SavedFile("192.168.1.10", "50",
                 {{"192.168.1.11", "00-01-02-03-04-05"},
                  {"192.168.1.12", "00-11-22-00-00-00"},
                  {"192.168.1.13", "aa-bb-cc-dd-ee-ff"},
                  {"192.168.1.14", "05-06-07-08-09-0a"}})},
      // A refused MAC keeps the previous hardware address, which is already
      // assigned, so the section changes nothing.
      {"twelve digits in a row, over-long and bad MACs are refused",
       pool10to50 + Assign("aa-00-00-00-00-01", "192.168.1.30") +
           Assign("bb0000000002", "192.168.1.31") + Assign(kMac21, "192.168.1.32") +
           Assign("bb-00-00-00-00-0g", "192.168.1.33") + Assign(kLong, "192.168.1.34"),
       "192.168.1.200", 0, "192.168.1.10", "192.168.1.50", 41,
       {{"192.168.1.30", "aa-00-00-00-00-01"}},
       SavedFile("192.168.1.10", "50", {{"192.168.1.30", "aa-00-00-00-00-01"}})},
      // An over-long value is skipped like an empty one, so the previous
      // address is reused; a bad short value gives 0xFFFFFFFF, which is kept
      // for the next section and never assigned.
      {"over-long IPADDR skipped, bad IPADDR unassignable",
       pool10to50 + Assign("aa-00-00-00-00-01", "192.168.1.30") +
           Assign("aa-00-00-00-00-02", kLong) + Assign("aa-00-00-00-00-03", "junk") +
           Assign("aa-00-00-00-00-04", ""),
       "192.168.1.200", 0, "192.168.1.10", "192.168.1.50", 41,
       {{"192.168.1.30", "aa-00-00-00-00-02"}},
       SavedFile("192.168.1.10", "50", {{"192.168.1.30", "aa-00-00-00-00-02"}})},
      {"a bad IPADDR does not take .255 of a 255.255.255.x pool",
       "[Settings]\nIPPOOL=255.255.255.1-255\n" + Assign("aa-00-00-00-00-01", "junk") +
           Assign("aa-00-00-00-00-02", "255.255.255.255") +
           Assign("aa-00-00-00-00-03", "255.255.255.254"),
       "", 0, "255.255.255.1", "255.255.255.255", 255,
       {{"255.255.255.254", "aa-00-00-00-00-03"}},
       SavedFile("255.255.255.1", "255", {{"255.255.255.254", "aa-00-00-00-00-03"}})},
  };
  for (const Case& c : cases) {
    // MAC text may use ':' or '-' and one or two hex digits per byte. Fewer than six bytes are
    // zero-filled and more than six keep only the first six, so "00-11-22" is saved as
    // 00-11-22-00-00-00.
    SCOPED_TRACE(c.name);
    // Removes the previous case's file so that "-" really means no file.
    std::filesystem::remove(IniPath());
    if (c.file != "-") WriteRaw(c.file);
    CIniFile ini(Folder());
    auto table = std::make_unique<LeaseTable>();
    // 0 stands for no LAN address.
    const uint32_t lan = *c.lan ? Ip(c.lan) : 0;
    EXPECT_EQ(ini.LoadConfig(lan, kOwnMac, table.get()), c.result);
    EXPECT_FALSE(ini.IsOpen());
    EXPECT_EQ(table->start, Ip(c.start));
    EXPECT_EQ(table->end, Ip(c.end));
    EXPECT_EQ(table->count, c.count);
    EXPECT_TRUE(AddressesFollowTheStart(*table));
    EXPECT_EQ(Held(*table), c.held);
    EXPECT_EQ(ReadRaw(), Disk(c.fileAfter));
    // A finished save leaves no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(CAtomicFile::TemporaryPath(IniPath())));
  }
}

TEST_F(LeaseConfigTest, WithoutLanAddressTheHardwareAddressIsNotRead) {
  CIniFile ini(Folder());
  auto table = std::make_unique<LeaseTable>();
  // With LAN address 0 the null hardware address is not read; the result is 1 because no file
  // exists, and no entry is held.
  EXPECT_EQ(ini.LoadConfig(0, nullptr, table.get()), 1);
  EXPECT_TRUE(Held(*table).empty());
}

TEST_F(LeaseConfigTest, SavedBytesAreThoseOfTheLineByLineWrites) {
  auto table = std::make_unique<LeaseTable>();
  // Five entries, .1 to .5.
  SetPool(table.get(), Ip("192.168.7.1"), 5);
  const uint8_t a[kMacBytes] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const uint8_t b[kMacBytes] = {0xff, 0xfe, 0x00, 0x00, 0x00, 0x01};
  std::memcpy(table->entries[0].hardware, a, kMacBytes);
  std::memcpy(table->entries[4].hardware, b, kMacBytes);
  // The bound flag is not written, but the entry's MAC is.
  table->entries[4].bound = 1;  // never saved
  std::memcpy(table->entries[5].hardware, a, kMacBytes);  // beyond the count: not saved

  CIniFile ini(Folder());
  ASSERT_EQ(ini.SaveLeaseTable(*table), 0);
  const std::string saved = ReadRaw();
  // Every line ends in CR CR LF, and a blank line follows each section.
  EXPECT_EQ(saved,
            "[Settings]\r\r\nIPPOOL=192.168.7.1-05\r\r\n\r\r\n"
            "[DHCP_ASSIGN]\r\r\nMAC=00-1a-2b-3c-4d-5e\r\r\nIPADDR=192.168.7.1\r\r\n\r\r\n"
            "[DHCP_ASSIGN]\r\r\nMAC=ff-fe-00-00-00-01\r\r\nIPADDR=192.168.7.5\r\r\n\r\r\n");

  // The same through the public line writes.
  ASSERT_EQ(ini.ClearFile(), 0);
  ASSERT_EQ(ini.AppendSection("Settings"), 0);
  // The trailing "\r\n\r\n" gives the blank line after the pool.
  ASSERT_EQ(ini.AppendLine("IPPOOL=192.168.7.1-05\r\n\r\n"), 0);
  ASSERT_EQ(ini.AppendSection("DHCP_ASSIGN"), 0);
  ASSERT_EQ(ini.AppendLine("MAC=00-1a-2b-3c-4d-5e\r\n"), 0);
  ASSERT_EQ(ini.AppendLine("IPADDR=192.168.7.1\r\n\r\n"), 0);
  ASSERT_EQ(ini.AppendSection("DHCP_ASSIGN"), 0);
  ASSERT_EQ(ini.AppendLine("MAC=ff-fe-00-00-00-01\r\n"), 0);
  ASSERT_EQ(ini.AppendLine("IPADDR=192.168.7.5\r\n\r\n"), 0);
  EXPECT_EQ(ReadRaw(), saved);

  // The default file likewise.
  ASSERT_EQ(ini.WriteDefaultConfig(Ip("10.1.2.77")), 0);
  const std::string byDefault = ReadRaw();
  ASSERT_EQ(ini.ClearFile(), 0);
  ASSERT_EQ(ini.AppendSection("Settings"), 0);
  ASSERT_EQ(ini.AppendLine("IPPOOL = 10.1.2.1-255\r\n"), 0);
  EXPECT_EQ(ReadRaw(), byDefault);
}

TEST_F(LeaseConfigTest, SaveThenLoadGivesTheSameTable) {
  auto table = std::make_unique<LeaseTable>();
  // 254 entries starting at .2 reach .255; every third entry gets a MAC built from its index.
  SetPool(table.get(), Ip("172.16.4.2"), 254);
  for (uint32_t i = 0; i < table->count; i += 3) {
    const uint8_t mac[kMacBytes] = {0x10, 0x20, 0x30, uint8_t(i >> 8), uint8_t(i), 0x7f};
    std::memcpy(table->entries[i].hardware, mac, kMacBytes);
  }
  CIniFile ini(Folder());
  ASSERT_EQ(ini.SaveLeaseTable(*table), 0);
  const std::string saved = ReadRaw();

  auto loaded = std::make_unique<LeaseTable>();
  // The PC's own entry (.101) already holds the PC's hardware address.
  EXPECT_EQ(ini.LoadConfig(Ip("172.16.4.101"), table->entries[99].hardware, loaded.get()), 0);
  EXPECT_EQ(loaded->start, table->start);
  EXPECT_EQ(loaded->end, table->end);
  EXPECT_EQ(loaded->count, table->count);
  EXPECT_EQ(Held(*loaded), Held(*table));
  EXPECT_EQ(ReadRaw(), saved);  // the load saves the same table again
}

TEST_F(LeaseConfigTest, AFailedReplaceLeavesTheOldFile) {
  const std::string old = "[Settings]\nIPPOOL=192.168.1.10-50\n";
  WriteRaw(old);
  // The temporary name is taken by a folder: the new file cannot be made.
  const std::string temporary = CAtomicFile::TemporaryPath(IniPath());
  ASSERT_TRUE(std::filesystem::create_directory(temporary));
  CIniFile ini(Folder());
  auto table = std::make_unique<LeaseTable>();
  SetDefaultPool(table.get(), Ip("192.168.1.1"));
  // Both writers report 1, and the old bytes stay, with the blocking folder untouched.
  EXPECT_EQ(ini.SaveLeaseTable(*table), 1);
  EXPECT_EQ(ini.WriteDefaultConfig(Ip("192.168.1.1")), 1);
  EXPECT_EQ(ReadRaw(), old);
  EXPECT_TRUE(std::filesystem::is_directory(temporary));

  // The loader carries on with the table in memory.
  auto loaded = std::make_unique<LeaseTable>();
  EXPECT_EQ(ini.LoadConfig(Ip("10.0.0.1"), kOwnMac, loaded.get()), 0);
  EXPECT_EQ(loaded->start, Ip("10.0.0.1"));
  EXPECT_EQ(ReadRaw(), old);

  CIniFile nowhere(Folder() + "/missing");
  // Without the folder, both writers fail.
  EXPECT_EQ(nowhere.SaveLeaseTable(*table), 1);
  EXPECT_EQ(nowhere.WriteDefaultConfig(Ip("192.168.1.1")), 1);
}

TEST_F(LeaseConfigTest, IsDottedQuad) {
  struct Case {
    const char* text;
    int result;
  };
  const Case cases[] = {
      {"192.168.7.1", 1},     {"0.0.0.1", 1},        {"255.255.255.254", 1}, {"010.0.0.1", 1},
      {"", 0},                {"192.168.7", 0},      {"1.2.3.4.5", 0},       {"1..2.3", 0},
      {"1.2.3.", 0},          {".1.2.3", 0},         {"1.2.3.a", 0},         {" 1.2.3.4", 0},
      {"1.2.3.4 ", 0},        {"0.0.0.0", 0},        {"255.255.255.255", 0}, {"300.1.1.1", 0},
      {"1.2.3.256", 0},       {"1.2.3.0004", 0},     {"-1.2.3.4", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CIniFile::IsDottedQuad(c.text), c.result) << c.text;
  // 600 characters are refused outright.
  EXPECT_EQ(CIniFile::IsDottedQuad(std::string(600, '1')), 0);
  // The text ends at a NUL, as a C string does.
  EXPECT_EQ(CIniFile::IsDottedQuad(std::string_view("1.2.3.4\0.5", 10)), 1);
}

TEST_F(LeaseConfigTest, ParseMac) {
  struct Case {
    std::string text;
    size_t length;  // characters offered
    int result;
    std::vector<uint8_t> bytes;  // the bytes parsed (stored even on failure)
  };
  // Bytes are one or two hex digits split by '-' or ':' in any mix and case. Three digits in a
  // row, a leading or doubled separator, a blank or a non-hex digit give MAC_BAD_TEXT and keep the
  // bytes already parsed. A seventh byte with capacity 6 gives MAC_TOO_LONG after six are stored.
  const Case cases[] = {
      {"0:1:2:3:4:5", 11, MAC_OK, {0, 1, 2, 3, 4, 5}},
      {"00-11-22", 8, MAC_OK, {0x00, 0x11, 0x22}},
      {"aB-Cd:eF", 8, MAC_OK, {0xab, 0xcd, 0xef}},
      {"00-11-", 6, MAC_OK, {0x00, 0x11}},  // a separator may end the text
      {"", 0, MAC_OK, {}},
      {"001122334455", 12, MAC_BAD_TEXT, {}},
      {"0011", 4, MAC_BAD_TEXT, {}},
      {"-00", 3, MAC_BAD_TEXT, {}},
      {"00--11", 6, MAC_BAD_TEXT, {0x00}},
      {"00-1g", 5, MAC_BAD_TEXT, {0x00}},
      {"00 11", 5, MAC_BAD_TEXT, {}},
      {"1x", 2, MAC_BAD_TEXT, {}},
      {"00-11-22-33", 5, MAC_OK, {0x00, 0x11}},       // only `length` characters are read
      {"00-11-22-33", 7, MAC_OK, {0x00, 0x11, 0x02}},  // "00-11-2"
      {std::string("00-11\0-22", 9), 9, MAC_OK, {0x00, 0x11}},  // stops at a NUL
      {"1-2-3-4-5-6-7", 13, MAC_TOO_LONG, {1, 2, 3, 4, 5, 6}},  // capacity 6 in this table
      {"1-2-3-4-5-6-", 12, MAC_OK, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One byte past the capacity of 6 holds 0xEE, to catch writes beyond it.
    uint8_t out[6 + 1];
    std::memset(out, 0xEE, sizeof out);
    uint32_t count = 6;  // the bytes of an earlier parse, zeroed first
    EXPECT_EQ(CIniFile::ParseMac(out, 6, c.text.data(), c.length, &count), c.result);
    ASSERT_EQ(count, c.bytes.size());
    // Every byte below the old count of 6 that was not parsed must be 0.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], i < c.bytes.size() ? c.bytes[i] : 0) << i;
    EXPECT_EQ(out[6], 0xEE);  // never written past the capacity
  }
}

TEST_F(LeaseConfigTest, ParseMacZeroesOnlyWhatTheEarlierParseLeft) {
  uint8_t out[CIniFile::kMaxMacBytes];
  std::memset(out, 0xEE, sizeof out);
  // Claims an earlier parse of 16 bytes, so out[0..15] get zeroed and the rest keep 0xEE.
  uint32_t count = 16;
  const std::string six = "01-02-03-04-05-06";
  ASSERT_EQ(CIniFile::ParseMac(out, sizeof out, six.data(), six.size(), &count), MAC_OK);
  EXPECT_EQ(count, 6u);
  for (size_t i = 6; i < 16; ++i) EXPECT_EQ(out[i], 0) << i;
  for (size_t i = 16; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << i;

  const std::string two = "aa-bb";
  // The count is now 6, so bytes 2 to 5 are zeroed as well.
  ASSERT_EQ(CIniFile::ParseMac(out, sizeof out, two.data(), two.size(), &count), MAC_OK);
  const uint8_t expected[6] = {0xaa, 0xbb, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, expected, 6), 0);

  // 20 bytes fit; a 21st is refused.
  ASSERT_EQ(CIniFile::ParseMac(out, sizeof out, kMac20.data(), kMac20.size(), &count), MAC_OK);
  EXPECT_EQ(count, 20u);
  EXPECT_EQ(CIniFile::ParseMac(out, sizeof out, kMac21.data(), kMac21.size(), &count), MAC_TOO_LONG);
  // On MAC_TOO_LONG the count stays at the 20 bytes stored.
  EXPECT_EQ(count, 20u);
}

TEST_F(LeaseConfigTest, AddAssignment) {
  auto table = std::make_unique<LeaseTable>();
  // 255 entries starting at .1 make the pool .1 to .255.
  SetPool(table.get(), Ip("192.168.3.1"), 255);
  const uint8_t a[kMacBytes] = {0xa, 0, 0, 0, 0, 1};
  const uint8_t b[kMacBytes] = {0xb, 0, 0, 0, 0, 2};
  // Each call returns 0 whether it assigns, ignores or replaces; only the held map shows the
  // effect.
  EXPECT_EQ(CIniFile::AddAssignment(a, Ip("192.168.3.255"), table.get()), 0);
  EXPECT_EQ(CIniFile::AddAssignment(a, Ip("192.168.3.2"), table.get()), 0);  // a is held already
  EXPECT_EQ(CIniFile::AddAssignment(b, Ip("192.168.3.0"), table.get()), 0);  // below the pool
  EXPECT_EQ(CIniFile::AddAssignment(b, Ip("192.168.4.1"), table.get()), 0);  // above the pool
  // 0xFFFFFFFF is never assigned.
  EXPECT_EQ(CIniFile::AddAssignment(b, 0xFFFFFFFFu, table.get()), 0);
  EXPECT_EQ(Held(*table), (std::map<std::string, std::string>{{"192.168.3.255", MacText(a)}}));
  EXPECT_EQ(CIniFile::AddAssignment(b, Ip("192.168.3.255"), table.get()), 0);  // replaces
  EXPECT_EQ(Held(*table), (std::map<std::string, std::string>{{"192.168.3.255", MacText(b)}}));
}

}  // namespace
}  // namespace tevo
