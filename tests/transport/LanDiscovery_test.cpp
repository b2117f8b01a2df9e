// The discovery broadcaster, pointed at a loopback receiver: the datagram's
// bytes, sending while the LAN address is known, re-running the adapter
// selection while it is not, and the destination taken from the environment.
//
// "Nothing was sent" is shown without waiting: after the ticks in question a
// marker datagram goes to the receiver from another socket, and loopback
// delivers datagrams in the order they were sent, so the marker must be the
// first thing the receiver reads.

#include "server/transport/LanDiscovery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/NetAdapters.h"

namespace tevo {
namespace {

constexpr int kReceiveWaitMs = 5000;

uint32_t Ip(const char* text) {
  uint32_t address = 0;
  EXPECT_TRUE(CNetAdapters::ParseIpv4(text, &address)) << text;
  return address;
}

std::vector<NetAdapter> Wired(const char* address) {
  NetAdapter adapter;
  adapter.description = "Wired";
  adapter.hardware = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  adapter.address = address ? Ip(address) : 0;
  adapter.mask = Ip("255.255.255.0");
  return {adapter};
}

TEST(LanDiscoveryDatagramTest, LayoutForAnAddress) {
  uint8_t datagram[CLanDiscovery::kDatagramSize];
  std::memset(datagram, 0xEE, sizeof datagram);
  CLanDiscovery::BuildDatagram(Ip("192.168.7.1"), datagram);

  static_assert(sizeof datagram == 100);
  EXPECT_EQ(std::memcmp(datagram, "TQFIND-TEVOCONTROLLER", 21), 0);
  const uint8_t address[4] = {0xC0, 0xA8, 0x07, 0x01};
  EXPECT_EQ(std::memcmp(datagram + 24, address, 4), 0);
  for (size_t i = 21; i < 100; ++i) {
    if (i >= 24 && i < 28) continue;
    EXPECT_EQ(datagram[i], 0) << "byte " << i;
  }
}

class LanDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(receiver_.Create(), SOCK_OK);
    ASSERT_EQ(receiver_.Bind(Ipv4Endpoint{Ip("127.0.0.1"), 0}), SOCK_OK);
    ASSERT_EQ(receiver_.SetReceiveTimeout(kReceiveWaitMs), SOCK_OK);
    ASSERT_EQ(receiver_.LocalEndpoint(&destination_), SOCK_OK);
    destination_.address = Ip("127.0.0.1");
    discovery_ = std::make_unique<CLanDiscovery>(selection_, destination_);
    discovery_->SetLocalIpNotifier([this](uint32_t address) { notified_.push_back(address); });
  }

  // Sends the marker from a socket of its own.
  void SendMarker() {
    CUdpSocket marker;
    ASSERT_EQ(marker.Create(), SOCK_OK);
    ASSERT_EQ(marker.SendTo("MARK", 4, destination_), SOCK_OK);
  }

  std::string Receive() {
    char buffer[200];
    size_t received = 0;
    EXPECT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &received), SOCK_OK);
    return std::string(buffer, received);
  }

  void ExpectMarkerFirst() { EXPECT_EQ(Receive(), "MARK"); }

  void ExpectDatagramFor(const char* address) {
    uint8_t expected[CLanDiscovery::kDatagramSize];
    CLanDiscovery::BuildDatagram(Ip(address), expected);
    EXPECT_EQ(Receive(), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  }

  std::vector<NetAdapter> adapters_;
  int listerCalls_ = 0;
  CAdapterSelection selection_{[this](std::vector<NetAdapter>* out) {
    ++listerCalls_;
    *out = adapters_;
    return int(ADAPTERS_OK);
  }};
  CUdpSocket receiver_;
  Ipv4Endpoint destination_;
  std::unique_ptr<CLanDiscovery> discovery_;
  std::vector<uint32_t> notified_;
};

TEST_F(LanDiscoveryTest, KnownAddressSendsOneDatagramPerTick) {
  selection_.SetLanAddress(Ip("192.168.7.1"));
  discovery_->Discovery_Open();
  ASSERT_TRUE(discovery_->IsOpen());

  EXPECT_EQ(discovery_->Discovery_Send(), 0);
  ExpectDatagramFor("192.168.7.1");
  EXPECT_EQ(discovery_->Discovery_Send(), 0);
  SendMarker();
  ExpectDatagramFor("192.168.7.1");
  ExpectMarkerFirst();
  EXPECT_EQ(listerCalls_, 0);  // no selection while the address is known
  EXPECT_TRUE(notified_.empty());
}

TEST_F(LanDiscoveryTest, NoUsableAdapterSendsNothingAndReselectsEveryTick) {
  adapters_ = Wired(nullptr);
  discovery_->Discovery_Open();
  for (int tick = 1; tick <= 3; ++tick) {
    EXPECT_EQ(discovery_->Discovery_Send(), 0);
    EXPECT_EQ(listerCalls_, tick);
  }
  SendMarker();
  ExpectMarkerFirst();
  EXPECT_TRUE(notified_.empty());
}

TEST_F(LanDiscoveryTest, TickThatFindsTheAddressNotifiesAndTheNextSends) {
  adapters_ = Wired(nullptr);
  discovery_->Discovery_Open();
  EXPECT_EQ(discovery_->Discovery_Send(), 0);

  adapters_ = Wired("192.168.7.1");
  EXPECT_EQ(discovery_->Discovery_Send(), 0);
  EXPECT_EQ(notified_, std::vector<uint32_t>{Ip("192.168.7.1")});
  SendMarker();

  EXPECT_EQ(discovery_->Discovery_Send(), 0);
  EXPECT_EQ(listerCalls_, 2);
  EXPECT_EQ(notified_.size(), 1u);
  ExpectMarkerFirst();
  ExpectDatagramFor("192.168.7.1");
}

TEST_F(LanDiscoveryTest, WithoutSocketEveryTickFails) {
  // Never opened: the tick fails at once, without touching the selection.
  EXPECT_EQ(discovery_->Discovery_Send(), -1);
  EXPECT_EQ(listerCalls_, 0);
  selection_.SetLanAddress(Ip("192.168.7.1"));
  EXPECT_EQ(discovery_->Discovery_Send(), -1);
}

TEST_F(LanDiscoveryTest, FailedSendFailsThatTickOnlyAndIsReportedOnce) {
  selection_.SetLanAddress(Ip("192.168.7.1"));
  // Port 0 is no destination: the system refuses the send.
  CLanDiscovery refused(selection_, Ipv4Endpoint{Ip("127.0.0.1"), 0});
  std::vector<std::string> lines;
  refused.SetPrinter([&](const std::string& line) { lines.push_back(line); });
  refused.Discovery_Open();
  ASSERT_TRUE(refused.IsOpen());
  EXPECT_EQ(refused.Discovery_Send(), -1);
  EXPECT_EQ(refused.Discovery_Send(), -1);
  EXPECT_EQ(lines, std::vector<std::string>{"Discovery datagram cannot be sent to 127.0.0.1:0\r\n"});

  discovery_->Discovery_Open();
  EXPECT_EQ(discovery_->Discovery_Send(), 0);
  ExpectDatagramFor("192.168.7.1");
}

// The selected adapter's interface matters only for the limited broadcast:
// a destination moved to loopback is reached as it always was, whatever
// interface the adapter has.
TEST_F(LanDiscoveryTest, AnotherDestinationIgnoresTheAdaptersInterface) {
  adapters_ = Wired("192.168.7.1");
  adapters_[0].interfaceIndex = 0x7ffffff0;  // no such interface
  selection_.SelectAdapter();
  ASSERT_EQ(selection_.SelectedInterface(), 0x7ffffff0u);
  discovery_->Discovery_Open();
  EXPECT_EQ(discovery_->Discovery_Send(), 0);
  ExpectDatagramFor("192.168.7.1");
}

TEST(LanDiscoveryDestinationTest, FromEnvironment) {
  struct Case {
    const char* address;  // null: unset
    const char* port;
    const char* expectedAddress;
    uint16_t expectedPort;
  };
  const Case cases[] = {
      {nullptr, nullptr, "255.255.255.255", 11502},
      {"127.0.0.1", "40000", "127.0.0.1", 40000},
      {"", "", "255.255.255.255", 11502},
      {"127.0.0.300", "65535", "255.255.255.255", 65535},
      {"localhost", "1", "255.255.255.255", 1},
      {"127.0.0.1.5", "0", "255.255.255.255", 11502},
      {"127.0.0.2", "65536", "127.0.0.2", 11502},
      {"10.1.2.3", "12ab", "10.1.2.3", 11502},
      {"127.0.0.1", "-5", "127.0.0.1", 11502},
      {"127.0.0.1", " 80", "127.0.0.1", 11502},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.address ? c.address : "(unset)") + " / " +
                              (c.port ? c.port : "(unset)");
    if (c.address) {
      setenv(CLanDiscovery::kAddressVariable, c.address, 1);
    } else {
      unsetenv(CLanDiscovery::kAddressVariable);
    }
    if (c.port) {
      setenv(CLanDiscovery::kPortVariable, c.port, 1);
    } else {
      unsetenv(CLanDiscovery::kPortVariable);
    }
    const Ipv4Endpoint destination = CLanDiscovery::ConfiguredDestination();
    EXPECT_EQ(destination.address, Ip(c.expectedAddress)) << label;
    EXPECT_EQ(destination.port, c.expectedPort) << label;
  }
  unsetenv(CLanDiscovery::kAddressVariable);
  unsetenv(CLanDiscovery::kPortVariable);
}

}  // namespace
}  // namespace tevo
