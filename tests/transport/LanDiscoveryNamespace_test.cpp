// The discovery broadcast on a PC with two network cards, in network
// namespaces the test makes: the datagram to 255.255.255.255 must reach the
// controllers' card whichever card holds the default route (and with none),
// and failed sends are reported once. Nothing leaves the namespaces; they
// are removed at the end.
//
// Skips (with the reason) where namespaces cannot be made: not root, no `ip`.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/NetAdapters.h"
#include "platform/UdpSocket.h"
#include "server/transport/LanDiscovery.h"
#include "tests/dhcp/TwoCardNamespaces.h"

namespace tevo {
namespace {

using rig::CTwoCardNamespaces;
using rig::Shell;
using DefaultRoute = CTwoCardNamespaces::DefaultRoute;

constexpr uint16_t kPort = CLanDiscovery::kDefaultPort;

class LanDiscoveryNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = net_.Make("disc");
    if (!why.empty()) {
      ASSERT_NE(why.rfind("FAILED", 0), 0u) << why;
      GTEST_SKIP() << why << "; not run";
    }
    ASSERT_TRUE(CNetAdapters::ParseIpv4(CTwoCardNamespaces::kServerAddress, &lan_));
    // The PC's adapter on the controllers' LAN, as the system lists it: with
    // its interface index in the server's namespace.
    adapter_.description = "Test wired adapter";
    adapter_.hardware = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
    adapter_.address = lan_;
    CNetAdapters::ParseIpv4("255.255.255.0", &adapter_.mask);
    adapter_.interfaceName = net_.ServerCard();
    adapter_.interfaceIndex = CTwoCardNamespaces::IndexIn(net_.Server(), net_.ServerCard());
    ASSERT_NE(adapter_.interfaceIndex, 0u);
    selection_.SelectAdapter();
    ASSERT_EQ(selection_.LanAddress(), lan_);

    // A controller listening on the discovery port behind the controllers' card.
    ASSERT_TRUE(CTwoCardNamespaces::RunIn(net_.Client(), [this] {
      if (listener_.Create() != SOCK_OK) return;
      listener_.SetReuseAddress(true);
      listener_.Bind(Ipv4Endpoint{0, kPort});
    }));
    Ipv4Endpoint bound;
    ASSERT_EQ(listener_.LocalEndpoint(&bound), SOCK_OK);
    ASSERT_EQ(bound.port, kPort);
    ASSERT_EQ(listener_.SetReceiveTimeout(5000), SOCK_OK);

    // The broadcaster's socket lives in the server's namespace.
    discovery_ = std::make_unique<CLanDiscovery>(selection_, Ipv4Endpoint{CLanDiscovery::kDefaultAddress, kPort});
    discovery_->SetPrinter([this](const std::string& line) { lines_.push_back(line); });
    ASSERT_TRUE(CTwoCardNamespaces::RunIn(net_.Server(), [this] { discovery_->Discovery_Open(); }));
    ASSERT_TRUE(discovery_->IsOpen());
  }

  void TearDown() override {
    discovery_.reset();
    listener_.Close();
    net_.Remove();
  }

  // Whether the controller received the datagram for the PC's address.
  ::testing::AssertionResult ControllerHeardTheServer() {
    uint8_t expected[CLanDiscovery::kDatagramSize];
    CLanDiscovery::BuildDatagram(lan_, expected);
    uint8_t buffer[200];
    size_t got = 0;
    const int result = listener_.RecvFrom(buffer, sizeof buffer, &got);
    if (result != SOCK_OK) return ::testing::AssertionFailure() << "nothing arrived (" << result << ")";
    if (got != sizeof expected || std::memcmp(buffer, expected, got) != 0) {
      return ::testing::AssertionFailure() << "a datagram of " << got << " bytes that is not the discovery datagram";
    }
    return ::testing::AssertionSuccess();
  }

  bool SetServerCard(bool up) {
    return Shell("ip -n " + net_.Server() + " link set " + net_.ServerCard() + (up ? " up" : " down")) == 0;
  }

  CTwoCardNamespaces net_;
  uint32_t lan_ = 0;
  NetAdapter adapter_;
  CAdapterSelection selection_{[this](std::vector<NetAdapter>* out) {
    out->assign(1, adapter_);
    return int(ADAPTERS_OK);
  }};
  CUdpSocket listener_;
  std::unique_ptr<CLanDiscovery> discovery_;
  std::vector<std::string> lines_;
};

TEST_F(LanDiscoveryNamespaceTest, DatagramLeavesByTheSelectedAdaptersCard) {
  struct Case {
    const char* name;
    DefaultRoute route;
  };
  const Case cases[] = {
      {"default route on the other card", DefaultRoute::kOtherCard},
      {"no default route", DefaultRoute::kNone},
      {"default route on the controllers' card", DefaultRoute::kControllerCard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(net_.SetDefaultRoute(c.route), "");
    EXPECT_EQ(discovery_->Discovery_Send(), 0);
    EXPECT_TRUE(ControllerHeardTheServer());
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(LanDiscoveryNamespaceTest, FailedSendsAreReportedOnceUntilOneWorks) {
  const std::string line = "Discovery datagram cannot be sent to 255.255.255.255:" + std::to_string(kPort) + "\r\n";
  // The controllers' card is down: the datagram has no way out.
  ASSERT_TRUE(SetServerCard(false));
  EXPECT_EQ(discovery_->Discovery_Send(), -1);
  EXPECT_EQ(discovery_->Discovery_Send(), -1);
  EXPECT_EQ(lines_, std::vector<std::string>{line});

  ASSERT_TRUE(SetServerCard(true));
  EXPECT_EQ(discovery_->Discovery_Send(), 0);
  EXPECT_TRUE(ControllerHeardTheServer());
  EXPECT_EQ(lines_.size(), 1u);

  // Failing again after a send that worked: reported again.
  ASSERT_TRUE(SetServerCard(false));
  EXPECT_EQ(discovery_->Discovery_Send(), -1);
  EXPECT_EQ(lines_, (std::vector<std::string>{line, line}));
}

}  // namespace
}  // namespace tevo
