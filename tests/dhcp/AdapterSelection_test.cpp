// Adapter selection from adapter lists written as TEVO_ADAPTERS files:
// wireless and link-local rules, the last adapter with an address winning,
// failed queries, DISCOVER counters across refills, and concurrent use.

#include "server/dhcp/AdapterSelection.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetAdapters.h"

namespace tevo {
namespace {

uint32_t Ip(const char* text) {
  uint32_t address = 0;
  EXPECT_TRUE(CNetAdapters::ParseIpv4(text, &address)) << text;
  return address;
}

// An adapter list in the list-file format.
std::vector<NetAdapter> Parse(const std::string& text) {
  std::vector<NetAdapter> adapters;
  int badLine = 0;
  EXPECT_EQ(CNetAdapters::ParseList(text.data(), text.size(), &adapters, &badLine), ADAPTERS_OK)
      << "line " << badLine;
  return adapters;
}

const uint8_t kMacA[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const uint8_t kMacWifi[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
const uint8_t kMacB[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x03};

const char kThreeAdapters[] =
    "Wired A, 00:11:22:33:44:01, 192.168.1.5, 255.255.255.0, 192.168.1.1\n"
    "Intel(R) Wi-Fi 6 AX201, 00:11:22:33:44:02, 172.16.0.9, 255.255.0.0, 172.16.0.1\n"
    "Wired B, 00:11:22:33:44:03, 10.0.0.2, 255.0.0.0, 10.0.0.1\n";

// A selection whose lister hands out `adapters`, or fails while `fail` is set.
struct ListedSelection {
  std::vector<NetAdapter> adapters;
  bool fail = false;
  int calls = 0;
  CAdapterSelection selection{[this](std::vector<NetAdapter>* out) {
    ++calls;
    if (fail) return int(ADAPTERS_FAILED);
    *out = adapters;
    return int(ADAPTERS_OK);
  }};

  std::unique_ptr<AdapterTable> Table() const {
    auto table = std::make_unique<AdapterTable>();
    selection.CopyTable(table.get());
    return table;
  }
};

TEST(AdapterSelectionTest, LastWiredAdapterWithAddressWinsAndHyphenatedWifiIsKept) {
  ListedSelection s;
  s.adapters = Parse(kThreeAdapters);
  EXPECT_EQ(s.selection.SelectAdapter(), 0);

  EXPECT_EQ(s.selection.AdapterCount(), 3u);
  EXPECT_TRUE(s.selection.LanAddressKnown());
  EXPECT_EQ(s.selection.LanAddress(), Ip("10.0.0.2"));
  uint8_t mac[6];
  s.selection.SelectedHardware(mac);
  EXPECT_EQ(std::memcmp(mac, kMacB, 6), 0);

  auto table = s.Table();
  EXPECT_EQ(table->entries[0].address, Ip("192.168.1.5"));
  EXPECT_EQ(table->entries[0].mask, Ip("255.255.255.0"));
  EXPECT_EQ(table->entries[0].gateway, Ip("192.168.1.1"));
  EXPECT_EQ(table->entries[1].address, Ip("172.16.0.9"));
  EXPECT_EQ(table->entries[2].gateway, Ip("10.0.0.1"));
  for (const uint8_t* own : {kMacA, kMacWifi, kMacB}) EXPECT_TRUE(s.selection.IsOwnHardware(own));
  const uint8_t foreign[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x04};
  EXPECT_FALSE(s.selection.IsOwnHardware(foreign));
}

TEST(AdapterSelectionTest, WirelessDescriptionsAreLeftOut) {
  struct Case {
    std::string description;
    bool kept;
  };
  const std::string pad128(128, 'x');
  const Case cases[] = {
      {"Realtek Wireless LAN", false},
      {"wireless", false},
      {"WiReLeSs adapter", false},
      {"Qualcomm WiFi", false},
      {"wifi", false},
      {"Intel Wi-Fi 6", true},
      {"Wire less", true},
      {"Ethernet", true},
      {"", true},
      // Only the first 132 bytes count: "WIFI" ends exactly at byte 132,
      // "WIRELESS" would need bytes 130 to 137.
      {pad128 + "WiFi", false},
      {pad128 + "xxWireless", true},
  };
  for (const Case& c : cases) {
    NetAdapter adapter;
    adapter.description = c.description;
    adapter.hardware = {1, 2, 3, 4, 5, 6};
    adapter.address = Ip("192.168.3.4");
    auto table = std::make_unique<AdapterTable>();
    EXPECT_EQ(CAdapterSelection::ReadAdapters({adapter}, table.get()), c.kept ? 1u : 0u)
        << c.description;
    EXPECT_EQ(table->count, c.kept ? 1u : 0u) << c.description;
  }

  // A wireless adapter between two wired ones keeps the list order of the rest
  // and its hardware counts as foreign.
  ListedSelection s;
  s.adapters = Parse(
      "Wired A, 00:11:22:33:44:01, 192.168.1.5, 255.255.255.0,\n"
      "Broadcom wireless, 00:11:22:33:44:02, 192.168.9.9, 255.255.255.0,\n"
      "Wired B, 00:11:22:33:44:03, , ,\n");
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.AdapterCount(), 2u);
  EXPECT_EQ(s.selection.LanAddress(), Ip("192.168.1.5"));
  EXPECT_FALSE(s.selection.IsOwnHardware(kMacWifi));
  EXPECT_TRUE(s.selection.IsOwnHardware(kMacB));
}

// Interfaces without a hardware address (tun, WireGuard, PPP) report none,
// which reads as all zero: that is nobody's hardware address, so a client
// sending all zero is no adapter of the PC.
TEST(AdapterSelectionTest, AnAllZeroHardwareAddressIsNeverThePcsOwn) {
  const uint8_t zero[6] = {};
  struct Case {
    const char* name;
    const char* list;
    const char* lanAddress;  // chosen afterwards
  };
  const Case cases[] = {
      {"a tun interface before the wired one",
       "tun0, , 10.8.0.1, 255.255.255.0,\n"
       "Wired A, 00:11:22:33:44:01, 192.168.1.5, 255.255.255.0,\n",
       "192.168.1.5"},
      {"an all-zero address written out, without an IPv4 address",
       "ppp0, 00:00:00:00:00:00, , ,\n"
       "Wired A, 00:11:22:33:44:01, 192.168.1.5, 255.255.255.0,\n",
       "192.168.1.5"},
      {"a tun interface as the last adapter with an address",
       "Wired A, 00:11:22:33:44:01, 192.168.1.5, 255.255.255.0,\n"
       "wg0, , 10.8.0.1, 255.255.255.0,\n",
       "10.8.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListedSelection s;
    s.adapters = Parse(c.list);
    s.selection.SelectAdapter();
    ASSERT_EQ(s.selection.AdapterCount(), 2u);
    EXPECT_FALSE(s.selection.IsOwnHardware(zero));
    EXPECT_TRUE(s.selection.IsOwnHardware(kMacA));
    // No DISCOVER counter moves for it, however often it asks.
    EXPECT_EQ(s.selection.CountDiscover(zero), 0);
    EXPECT_EQ(s.selection.CountDiscover(zero), 0);
    auto table = s.Table();
    EXPECT_EQ(table->entries[0].discoverCount, 0);
    EXPECT_EQ(table->entries[1].discoverCount, 0);
    EXPECT_EQ(s.selection.LanAddress(), Ip(c.lanAddress));
    // The selected hardware address is the wired adapter's, or empty.
    uint8_t mac[6];
    s.selection.SelectedHardware(mac);
    const bool tunWins = std::string(c.lanAddress) == "10.8.0.1";
    EXPECT_EQ(std::memcmp(mac, tunWins ? zero : kMacA, 6), 0);
  }
}

TEST(AdapterSelectionTest, SelectedInterfaceFollowsTheChosenAdapter) {
  ListedSelection s;
  s.adapters = Parse(kThreeAdapters);
  s.adapters[0].interfaceIndex = 2;
  s.adapters[2].interfaceIndex = 7;
  EXPECT_EQ(s.selection.SelectedInterface(), 0u);
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.SelectedInterface(), 7u);
  EXPECT_EQ(s.Table()->entries[2].interfaceIndex, 7u);
  // A failed query keeps the choice; a list without an address too.
  s.fail = true;
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.SelectedInterface(), 7u);
  s.fail = false;
  s.adapters = Parse("Wired A, 00:11:22:33:44:01, 192.168.1.5, 255.255.255.0,\n");
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.SelectedInterface(), 0u);  // from a list file: unknown
}

TEST(AdapterSelectionTest, LinkLocalAddressOnlyWithSixteenBitMask) {
  struct Case {
    const char* mask;
    const char* storedAddress;
    const char* storedMask;
    const char* storedGateway;
  };
  const Case cases[] = {
      {"255.255.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
      {"255.255.255.0", "169.254.10.20", "255.255.255.0", "169.254.0.1"},
      {"255.0.0.0", "169.254.10.20", "255.0.0.0", "169.254.0.1"},
  };
  for (const Case& c : cases) {
    ListedSelection s;
    s.adapters = Parse(std::string("Wired, 00:11:22:33:44:01, 169.254.10.20, ") + c.mask +
                       ", 169.254.0.1\n");
    s.selection.SelectAdapter();
    ASSERT_EQ(s.selection.AdapterCount(), 1u) << c.mask;
    auto table = s.Table();
    EXPECT_EQ(table->entries[0].address, Ip(c.storedAddress)) << c.mask;
    EXPECT_EQ(table->entries[0].mask, Ip(c.storedMask)) << c.mask;
    EXPECT_EQ(table->entries[0].gateway, Ip(c.storedGateway)) << c.mask;
    // The hardware address stays, so the PC's own requests are recognised.
    EXPECT_TRUE(s.selection.IsOwnHardware(kMacA)) << c.mask;
    EXPECT_EQ(s.selection.LanAddress(), Ip(c.storedAddress)) << c.mask;
    EXPECT_EQ(s.selection.LanAddressKnown(), table->entries[0].address != 0) << c.mask;
  }
  // Other 169.x or x.254 addresses with a /16 mask are ordinary addresses.
  ListedSelection s;
  s.adapters = Parse("Wired, 01:02:03:04:05:06, 169.253.1.1, 255.255.0.0,\n");
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.LanAddress(), Ip("169.253.1.1"));
}

TEST(AdapterSelectionTest, HardwareBytesCopiedUpToEightAndRestCleared) {
  auto table = std::make_unique<AdapterTable>();
  NetAdapter adapter;
  adapter.description = "Wired";
  adapter.hardware = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // more than the system ever reports
  ASSERT_EQ(CAdapterSelection::ReadAdapters({adapter}, table.get()), 1u);
  const uint8_t eight[20] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(table->entries[0].hardware, eight, 20), 0);

  // A refill with a shorter address at the same index leaves no old bytes.
  adapter.hardware = {0xAA, 0xBB};
  ASSERT_EQ(CAdapterSelection::ReadAdapters({adapter}, table.get()), 1u);
  const uint8_t two[20] = {0xAA, 0xBB};
  EXPECT_EQ(std::memcmp(table->entries[0].hardware, two, 20), 0);
}

TEST(AdapterSelectionTest, TableHoldsAtMostCapacityEntries) {
  std::vector<NetAdapter> adapters(AdapterTable::kCapacity + 5);
  for (size_t i = 0; i < adapters.size(); ++i) {
    adapters[i].description = "Wired";
    adapters[i].hardware = {uint8_t(i >> 8), uint8_t(i), 0, 0, 0, 1};
    adapters[i].address = Ip("10.1.0.1") + uint32_t(i << 24);  // last octet varies
  }
  ListedSelection s;
  s.adapters = adapters;
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.AdapterCount(), AdapterTable::kCapacity);
  // The last recorded entry wins; adapters beyond the table are not seen.
  EXPECT_EQ(s.selection.LanAddress(), adapters[AdapterTable::kCapacity - 1].address);
  const uint8_t beyond[6] = {uint8_t(1001 >> 8), uint8_t(1001), 0, 0, 0, 1};
  EXPECT_FALSE(s.selection.IsOwnHardware(beyond));
}

TEST(AdapterSelectionTest, NoAdapterWithAddressLeavesLanAddressUnknown) {
  ListedSelection s;
  s.adapters = Parse(
      "Wired A, 00:11:22:33:44:01, , ,\n"
      "Wired B, 00:11:22:33:44:03, 169.254.1.2, 255.255.0.0, 169.254.0.1\n");
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.AdapterCount(), 2u);
  EXPECT_FALSE(s.selection.LanAddressKnown());
  EXPECT_EQ(s.selection.LanAddress(), 0u);
  uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
  s.selection.SelectedHardware(mac);
  const uint8_t zero[6] = {};
  EXPECT_EQ(std::memcmp(mac, zero, 6), 0);
  EXPECT_TRUE(s.selection.IsOwnHardware(kMacA));
}

TEST(AdapterSelectionTest, FailedQueryOrNoAddressKeepsPreviousChoice) {
  ListedSelection s;
  s.adapters = Parse(kThreeAdapters);
  s.selection.SelectAdapter();
  ASSERT_EQ(s.selection.LanAddress(), Ip("10.0.0.2"));

  s.fail = true;
  EXPECT_EQ(s.selection.SelectAdapter(), 0);
  EXPECT_EQ(s.selection.AdapterCount(), 0u);
  EXPECT_FALSE(s.selection.IsOwnHardware(kMacA));  // no entry is valid any more
  EXPECT_TRUE(s.selection.LanAddressKnown());
  EXPECT_EQ(s.selection.LanAddress(), Ip("10.0.0.2"));
  uint8_t mac[6];
  s.selection.SelectedHardware(mac);
  EXPECT_EQ(std::memcmp(mac, kMacB, 6), 0);

  s.fail = false;
  s.adapters = Parse("Wired C, 00:11:22:33:44:07, , ,\n");
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.AdapterCount(), 1u);
  EXPECT_TRUE(s.selection.LanAddressKnown());
  EXPECT_EQ(s.selection.LanAddress(), Ip("10.0.0.2"));
  s.selection.SelectedHardware(mac);
  EXPECT_EQ(std::memcmp(mac, kMacB, 6), 0);
}

TEST(AdapterSelectionTest, SetLanAddressMarksItKnown) {
  ListedSelection s;
  s.selection.SetLanAddress(Ip("192.168.7.1"));
  EXPECT_TRUE(s.selection.LanAddressKnown());
  EXPECT_EQ(s.selection.LanAddress(), Ip("192.168.7.1"));
  EXPECT_EQ(s.calls, 0);
}

TEST(AdapterSelectionTest, DiscoverCountersBelongToTheIndexAndSurviveRefills) {
  ListedSelection s;
  s.adapters = Parse(
      "Wired A, 00:11:22:33:44:01, , ,\n"
      "Wired A again, 00:11:22:33:44:01, , ,\n"
      "Wired B, 00:11:22:33:44:03, , ,\n");
  s.selection.SelectAdapter();

  const uint8_t foreign[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0, 1};
  EXPECT_EQ(s.selection.CountDiscover(foreign), 0);
  EXPECT_EQ(s.selection.CountDiscover(kMacA), 0);  // first DISCOVER of both entries
  EXPECT_EQ(s.selection.CountDiscover(kMacA), 2);  // both now count 2
  EXPECT_EQ(s.selection.CountDiscover(kMacB), 0);

  s.selection.SelectAdapter();  // same list again
  EXPECT_EQ(s.selection.CountDiscover(kMacB), 1);

  // A failed query hides the entries but keeps their counters.
  s.fail = true;
  s.selection.SelectAdapter();
  EXPECT_EQ(s.selection.CountDiscover(kMacB), 0);
  s.fail = false;

  // B now sits at index 0: it takes over that index's counter.
  s.adapters = Parse("Wired B, 00:11:22:33:44:03, , ,\n");
  s.selection.SelectAdapter();
  auto table = s.Table();
  EXPECT_EQ(table->count, 1u);
  EXPECT_EQ(table->entries[0].discoverCount, 2);
  EXPECT_EQ(table->entries[2].discoverCount, 2);  // beyond the count, still kept
  EXPECT_EQ(s.selection.CountDiscover(kMacB), 1);
  EXPECT_EQ(s.Table()->entries[0].discoverCount, 3);
}

TEST(AdapterSelectionTest, DefaultListerReadsTheAdapterFile) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("AdapterSelection_test." + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "adapters.txt";
  {
    std::ofstream out(file);
    out << "# two wired adapters\n" << kThreeAdapters;
  }
  ASSERT_EQ(setenv(CNetAdapters::kListFileVariable, file.c_str(), 1), 0);
  CAdapterSelection selection;
  selection.SelectAdapter();
  EXPECT_EQ(selection.AdapterCount(), 3u);
  EXPECT_EQ(selection.LanAddress(), Ip("10.0.0.2"));

  // A file that cannot be read is a failed query.
  ASSERT_EQ(setenv(CNetAdapters::kListFileVariable, (folder / "missing.txt").c_str(), 1), 0);
  selection.SelectAdapter();
  EXPECT_EQ(selection.AdapterCount(), 0u);
  EXPECT_EQ(selection.LanAddress(), Ip("10.0.0.2"));

  unsetenv(CNetAdapters::kListFileVariable);
  fs::remove_all(folder);
}

// The receive thread reads the table while the window thread refills it.
TEST(AdapterSelectionTest, RefillsRaceWithReaders) {
  const std::vector<NetAdapter> lists[2] = {
      Parse(kThreeAdapters),
      Parse("Wired A, 00:11:22:33:44:01, 192.168.1.5, 255.255.255.0,\n"),
  };
  std::atomic<int> calls{0};
  CAdapterSelection selection([&](std::vector<NetAdapter>* out) {
    *out = lists[calls.fetch_add(1) % 2];
    return int(ADAPTERS_OK);
  });
  selection.SelectAdapter();

  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::thread refiller([&] {
    for (int i = 0; i < kRounds; ++i) selection.SelectAdapter();
    done.store(true);
  });
  int rounds = 0;
  while (!done.load() || rounds < 10) {
    EXPECT_TRUE(selection.IsOwnHardware(kMacA));
    selection.CountDiscover(kMacB);
    const uint32_t address = selection.LanAddress();
    EXPECT_TRUE(address == Ip("10.0.0.2") || address == Ip("192.168.1.5"));
    uint8_t mac[6];
    selection.SelectedHardware(mac);
    EXPECT_TRUE(std::memcmp(mac, kMacA, 6) == 0 || std::memcmp(mac, kMacB, 6) == 0);
    ++rounds;
  }
  refiller.join();
  EXPECT_TRUE(selection.LanAddressKnown());
}

}  // namespace
}  // namespace tevo
