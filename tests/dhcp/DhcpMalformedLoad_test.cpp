// 10,000 malformed datagrams thrown at a running DHCP server on loopback:
// none is answered, a good marked DISCOVER still gets its OFFER, and the
// process holds as many descriptors and threads afterwards as before.
//
// The datagrams go out in rounds, each closed by a probe DISCOVER whose OFFER
// is awaited: the server handles one datagram at a time, in order, so the
// OFFER shows that everything before the probe has been handled, and the
// socket's receive buffer never overflows.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetAdapters.h"
#include "platform/UdpSocket.h"
#include "server/dhcp/DhcpServer.h"
#include "tests/dhcp/MalformedDhcp.h"
#include "tests/support/ProcessProbe.h"

namespace tevo {
namespace {

constexpr int kDatagrams = 10000;
constexpr int kRound = 50;  // malformed datagrams per probe

uint32_t Ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(CNetAdapters::ParseIpv4(text, &a)) << text;
  return a;
}

class DhcpMalformedLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dhcp-load-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(client_.Create(), SOCK_OK);
    ASSERT_EQ(client_.Bind({Ip("127.0.0.1"), 0}), SOCK_OK);
    ASSERT_EQ(client_.LocalEndpoint(&clientAt_), SOCK_OK);
    ASSERT_EQ(client_.SetReceiveTimeout(5000), SOCK_OK);
  }
  void TearDown() override {
    server_.reset();
    client_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void StartServer() {
    DhcpSettings settings;
    settings.configFolder = dir_.string();
    settings.listenPort = 0;
    settings.replyTo = clientAt_;
    const NetAdapter own{"Wired", {0x02, 0, 0, 0, 0, 0x01}, Ip("192.168.7.1"), Ip("255.255.255.0"), 0};
    server_ = std::make_unique<CDhcpServer>(settings, [own](std::vector<NetAdapter>* out) {
      out->assign(1, own);
      return int(ADAPTERS_OK);
    });
    server_->SetPrinter([](const std::string&) {});
    ASSERT_EQ(server_->Dhcp_Start(), 0);
    ASSERT_TRUE(server_->IsRunning());
    serverAt_ = {Ip("127.0.0.1"), server_->BoundPort()};
  }

  // Sends a probe and reads replies up to its OFFER. False when it did not
  // come; every other reply read on the way counts in unexpected_.
  bool Probe() {
    const uint32_t xid = 0x50000000u + uint32_t(++probes_);
    const rig::Datagram probe = rig::MarkedDiscover(xid);
    if (client_.SendTo(probe.data(), probe.size(), serverAt_) != SOCK_OK) return false;
    for (;;) {
      uint8_t reply[600];
      size_t got = 0;
      if (client_.RecvFrom(reply, sizeof reply, &got) != SOCK_OK) return false;
      uint32_t replyXid = 0;
      if (got == 265) std::memcpy(&replyXid, reply + 4, 4);
      if (replyXid == xid && reply[242] == 2) return true;  // OFFER
      ++unexpected_;
    }
  }

  std::filesystem::path dir_;
  CUdpSocket client_;
  Ipv4Endpoint clientAt_;
  Ipv4Endpoint serverAt_;
  std::unique_ptr<CDhcpServer> server_;
  int probes_ = 0;
  int unexpected_ = 0;
};

TEST_F(DhcpMalformedLoadTest, TenThousandMalformedDatagramsChangeNothing) {
  // A sanitizer's runtime may start a helper thread along with the first
  // thread the process makes: make one first, so that the counts before the
  // server's start and after its end compare like with like.
  std::thread([] {}).join();
  const int fdsBeforeStart = rig::OpenDescriptors();
  const int threadsBeforeStart = rig::Threads();
  StartServer();
  ASSERT_TRUE(Probe()) << "the server does not answer at all";
  const int fds = rig::OpenDescriptors();
  const int threads = rig::Threads();

  std::mt19937 random(20261213);
  int sent[std::size(rig::kMalformedKinds)] = {};
  for (int n = 0; n < kDatagrams; ++n) {
    const size_t k = size_t(n) % std::size(rig::kMalformedKinds);
    const rig::Datagram d = rig::MakeMalformed(rig::kMalformedKinds[k].kind, random);
    ASSERT_EQ(client_.SendTo(d.data(), d.size(), serverAt_), SOCK_OK) << rig::kMalformedKinds[k].name;
    ++sent[k];
    if ((n + 1) % kRound == 0) {
      ASSERT_TRUE(Probe()) << "no OFFER after " << n + 1 << " datagrams";
    }
  }
  ASSERT_TRUE(Probe());
  EXPECT_EQ(unexpected_, 0) << "malformed datagrams were answered";
  for (size_t k = 0; k < std::size(rig::kMalformedKinds); ++k) {
    EXPECT_GE(sent[k], kDatagrams / int(std::size(rig::kMalformedKinds))) << rig::kMalformedKinds[k].name;
  }
  EXPECT_EQ(rig::OpenDescriptors(), fds);
  EXPECT_EQ(rig::Threads(), threads);

  server_->Stop();
  server_.reset();
  EXPECT_EQ(rig::OpenDescriptors(), fdsBeforeStart);
  EXPECT_EQ(rig::Threads(), threadsBeforeStart);
}

}  // namespace
}  // namespace tevo
