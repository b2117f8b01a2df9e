// The adapter list file that stands in for the system's list, the
// dotted-quad conversions, and the system's list itself: over the real
// /sys, and over a fixture tree of /sys/class/net that decides which of the
// machine's interfaces have a device behind them.

#include "platform/NetAdapters.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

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

TEST(NetAdaptersTest, SystemListHoldsInterfacesWithADeviceOnly) {
  unsetenv(CNetAdapters::kInterfacesVariable);
  unsetenv(CNetAdapters::kSysfsRootVariable);
  std::vector<NetAdapter> adapters;
  ASSERT_EQ(ADAPTERS_OK, CNetAdapters::ListSystem(&adapters));
  for (const NetAdapter& adapter : adapters) {
    EXPECT_NE(127, reinterpret_cast<const uint8_t*>(&adapter.address)[0]) << adapter.description;
    EXPECT_FALSE(adapter.description.empty());
    EXPECT_LE(adapter.hardware.size(), NetAdapter::kMaxHardwareBytes);
    EXPECT_TRUE(std::filesystem::exists("/sys/class/net/" + adapter.interfaceName + "/device"))
        << adapter.interfaceName;
    EXPECT_NE(adapter.interfaceIndex, 0u) << adapter.interfaceName;
  }
}

// The machine's interfaces as the system lists them, in its order.
struct Interface {
  std::string name;
  unsigned index;
};
std::vector<Interface> SystemInterfaces() {
  std::vector<Interface> out;
  struct if_nameindex* names = if_nameindex();
  if (!names) return out;
  for (const struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) {
    out.push_back({n->if_name, n->if_index});
  }
  if_freenameindex(names);
  return out;
}

std::vector<std::string> Names(const std::vector<NetAdapter>& adapters) {
  std::vector<std::string> names;
  for (const NetAdapter& a : adapters) names.push_back(a.interfaceName);
  return names;
}

// A fixture tree <root>/class/net/<name>/ for the machine's own interfaces:
// the interfaces are real (addresses and indexes come from the system), the
// tree decides their hardware address, device, driver and wireless mark.
class NetAdaptersSysfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("tevo-sysfs-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    interfaces_ = SystemInterfaces();
    for (const Interface& i : interfaces_) {
      if (i.name != "lo") others_.push_back(i);
    }
    if (others_.empty()) GTEST_SKIP() << "this machine has no interface besides loopback; not run";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    unsetenv(CNetAdapters::kSysfsRootVariable);
    unsetenv(CNetAdapters::kInterfacesVariable);
  }

  std::filesystem::path Folder(const std::string& name) const { return root_ / "class" / "net" / name; }
  // The interface's folder with its hardware address text.
  void AddInterface(const std::string& name, const std::string& address) {
    std::filesystem::create_directories(Folder(name));
    std::ofstream(Folder(name) / "address") << address << "\n";
  }
  // A device behind the interface, with its driver.
  void AddDevice(const std::string& name, const char* driver = nullptr) {
    const std::filesystem::path device = root_ / "devices" / ("dev-" + name);
    std::filesystem::create_directories(device);
    std::filesystem::create_directory_symlink(device, Folder(name) / "device");
    if (driver) {
      const std::filesystem::path drivers = root_ / "bus" / "drivers" / driver;
      std::filesystem::create_directories(drivers);
      std::filesystem::create_directory_symlink(drivers, device / "driver");
    }
  }
  std::vector<NetAdapter> List(const std::vector<std::string>& chosen) {
    std::vector<NetAdapter> adapters;
    EXPECT_EQ(CNetAdapters::ListSystem(&adapters, chosen, root_.string()), ADAPTERS_OK);
    return adapters;
  }

  std::filesystem::path root_;
  std::vector<Interface> interfaces_;
  std::vector<Interface> others_;  // all but loopback
};

TEST_F(NetAdaptersSysfsTest, OnlyInterfacesWithADeviceAreAdapters) {
  // Every interface is in the tree; all but the first non-loopback one (and
  // loopback, which also gets a device here) have a device behind them.
  std::vector<std::string> expected;
  for (size_t k = 0; k < interfaces_.size(); ++k) {
    const Interface& i = interfaces_[k];
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", unsigned(i.index >> 8) & 0xff, i.index & 0xff);
    AddInterface(i.name, mac);
    if (i.name == others_[0].name) continue;  // a virtual interface: no device
    AddDevice(i.name, "e1000e");
    if (i.name != "lo") expected.push_back(i.name);
  }
  const std::vector<NetAdapter> adapters = List({});
  EXPECT_EQ(Names(adapters), expected);
  for (const NetAdapter& a : adapters) {
    EXPECT_EQ(a.interfaceIndex, if_nametoindex(a.interfaceName.c_str())) << a.interfaceName;
    const unsigned index = a.interfaceIndex;
    EXPECT_EQ(a.hardware, (std::vector<uint8_t>{2, 0, 0, 0, uint8_t(index >> 8), uint8_t(index)})) << a.interfaceName;
    EXPECT_EQ(a.description, "e1000e " + a.interfaceName);
  }

  // The same through the environment.
  setenv(CNetAdapters::kSysfsRootVariable, root_.c_str(), 1);
  std::vector<NetAdapter> fromEnvironment;
  ASSERT_EQ(CNetAdapters::ListSystem(&fromEnvironment), ADAPTERS_OK);
  EXPECT_EQ(Names(fromEnvironment), expected);
}

TEST_F(NetAdaptersSysfsTest, InterfacesChosenByHandAreExactlyThoseInTheSystemsOrder) {
  for (const Interface& i : interfaces_) AddInterface(i.name, "");  // no device anywhere
  const Interface& last = others_.back();
  // Named out of order, with one the system does not have: the list holds the
  // named ones that exist, in the system's order, device or not, loopback too.
  std::vector<std::string> expected;
  for (const Interface& i : interfaces_) {
    if (i.name == "lo" || i.name == last.name) expected.push_back(i.name);
  }
  EXPECT_EQ(Names(List({last.name, "tevo-none0", "lo"})), expected);
  const std::vector<NetAdapter> one = List({last.name});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].hardware.empty());  // an interface without a hardware address

  // TEVO_INTERFACES: names separated by commas, blanks around them ignored.
  setenv(CNetAdapters::kSysfsRootVariable, root_.c_str(), 1);
  setenv(CNetAdapters::kInterfacesVariable, (" " + last.name + " , ,lo").c_str(), 1);
  std::vector<NetAdapter> fromEnvironment;
  ASSERT_EQ(CNetAdapters::ListSystem(&fromEnvironment), ADAPTERS_OK);
  EXPECT_EQ(Names(fromEnvironment), expected);
  // Set but naming nothing: the device rule again (no device here: no adapter).
  setenv(CNetAdapters::kInterfacesVariable, " , ", 1);
  ASSERT_EQ(CNetAdapters::ListSystem(&fromEnvironment), ADAPTERS_OK);
  EXPECT_TRUE(fromEnvironment.empty());
}

TEST_F(NetAdaptersSysfsTest, HardwareAddressAliasAndWirelessMarkComeFromTheTree) {
  const std::string name = others_[0].name;
  AddInterface(name, "00:00:00:00:00:00");
  AddDevice(name);
  std::ofstream(Folder(name) / "ifalias") << "Plant network\n";
  std::filesystem::create_directory(Folder(name) / "wireless");
  const std::vector<NetAdapter> adapters = List({});
  ASSERT_EQ(adapters.size(), 1u);
  // An all-zero address is listed as the system reports it; the adapter
  // selection decides that it is nobody's.
  EXPECT_EQ(adapters[0].hardware, std::vector<uint8_t>(6, 0));
  EXPECT_EQ(adapters[0].description, "Plant network Wireless");
}

}  // namespace
}  // namespace tevo
