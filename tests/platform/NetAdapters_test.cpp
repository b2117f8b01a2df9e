// The adapter list file that stands in for the system's list, the
// dotted-quad conversions, and the system's list itself.

#include "platform/NetAdapters.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tevo {
namespace {

uint32_t Ip(const char* text) {
  uint32_t address = 0;
  EXPECT_TRUE(CNetAdapters::ParseIpv4(text, &address)) << text;
  return address;
}

TEST(NetAdaptersTest, Ipv4TextBothWays) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"192.168.0.1", true}, {"0.0.0.0", true},   {"255.255.255.255", true},
      {"256.1.1.1", false},  {"1.2.3", false},     {"1.2.3.4.5", false},
      {"1..2.3", false},     {" 1.2.3.4", false},  {"1.2.3.4 ", false},
      {"", false},           {"0001.2.3.4", false}, {"a.b.c.d", false},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(c.ok, CNetAdapters::ParseIpv4(c.text, &address)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.text, CNetAdapters::FormatIpv4(address));
    }
  }
  // Network order in memory: the first octet in the lowest-addressed byte.
  const uint32_t address = Ip("192.168.0.1");
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
  EXPECT_EQ(192, bytes[0]);
  EXPECT_EQ(1, bytes[3]);
}

TEST(NetAdaptersTest, ParsesAListFile) {
  const std::string text =
      "# description, hardware, address, mask, gateway\n"
      "\n"
      "Intel, Ethernet, rev 2, 00:1A:2b:3c:4d:5e, 192.168.1.5, 255.255.255.0, 192.168.1.1\r\n"
      "  Wireless LAN  , 00-11-22-33-44-55, , ,\n"
      "tap,,10.0.0.2,255.0.0.0,";
  std::vector<NetAdapter> adapters;
  ASSERT_EQ(ADAPTERS_OK, CNetAdapters::ParseList(text.data(), text.size(), &adapters));
  ASSERT_EQ(3u, adapters.size());
  EXPECT_EQ("Intel, Ethernet, rev 2", adapters[0].description);
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), adapters[0].hardware);
  EXPECT_EQ(Ip("192.168.1.5"), adapters[0].address);
  EXPECT_EQ(Ip("255.255.255.0"), adapters[0].mask);
  EXPECT_EQ(Ip("192.168.1.1"), adapters[0].gateway);
  EXPECT_EQ("Wireless LAN", adapters[1].description);
  EXPECT_EQ(6u, adapters[1].hardware.size());
  EXPECT_EQ(0u, adapters[1].address);
  EXPECT_EQ(0u, adapters[1].gateway);
  EXPECT_TRUE(adapters[2].hardware.empty());
  EXPECT_EQ(Ip("10.0.0.2"), adapters[2].address);
}

TEST(NetAdaptersTest, RefusesBadLinesWithTheirNumber) {
  const char* bad[] = {
      "eth0, 00:11, 1.2.3.4, 255.0.0.0",                     // four fields
      "eth0, 00:11:, 1.2.3.4, 255.0.0.0, 0.0.0.0",           // dangling separator
      "eth0, 0:11, 1.2.3.4, 255.0.0.0, 0.0.0.0",             // one-digit byte
      "eth0, 01:02:03:04:05:06:07:08:09, 1.2.3.4, , ",       // nine bytes
      "eth0, 00:11, 1.2.3.400, 255.0.0.0, 0.0.0.0",          // bad address
  };
  for (const char* line : bad) {
    const std::string text = std::string("ok,,1.1.1.1,,\n") + line + "\n";
    std::vector<NetAdapter> adapters(1);
    int badLine = 0;
    EXPECT_EQ(ADAPTERS_BAD_LINE, CNetAdapters::ParseList(text.data(), text.size(), &adapters, &badLine))
        << line;
    EXPECT_EQ(2, badLine) << line;
    EXPECT_TRUE(adapters.empty()) << line;
  }
}

TEST(NetAdaptersTest, ListFollowsTheListFileVariable) {
  char path[] = "/tmp/tevo-adapters-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(path);
    out << "first, 02:00:00:00:00:01, 10.1.2.3, 255.255.0.0, 10.1.0.1\n";
  }
  setenv(CNetAdapters::kListFileVariable, path, 1);
  std::vector<NetAdapter> adapters;
  EXPECT_EQ(ADAPTERS_OK, CNetAdapters::List(&adapters));
  ASSERT_EQ(1u, adapters.size());
  EXPECT_EQ(Ip("10.1.2.3"), adapters[0].address);

  std::remove(path);
  EXPECT_EQ(ADAPTERS_FAILED, CNetAdapters::List(&adapters));
  EXPECT_TRUE(adapters.empty());
  unsetenv(CNetAdapters::kListFileVariable);
}

TEST(NetAdaptersTest, SystemListLeavesLoopbackOut) {
  std::vector<NetAdapter> adapters;
  ASSERT_EQ(ADAPTERS_OK, CNetAdapters::ListSystem(&adapters));
  for (const NetAdapter& adapter : adapters) {
    EXPECT_NE(127, reinterpret_cast<const uint8_t*>(&adapter.address)[0]) << adapter.description;
    EXPECT_FALSE(adapter.description.empty());
    EXPECT_LE(adapter.hardware.size(), NetAdapter::kMaxHardwareBytes);
  }
}

}  // namespace
}  // namespace tevo
