// The lease file survives a server killed at any moment: the server program
// is killed with SIGKILL at random points of a burst of acknowledged
// requests, again and again, and after every kill TQ_DHCP.ini reads back as a
// whole file that a restarted server loads.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "ServerHarness.h"
#include "ServerProcess.h"
#include "platform/NetAdapters.h"
#include "platform/UdpSocket.h"
#include "server/dhcp/IniFile.h"
#include "sim/DhcpMessage.h"

namespace tevo::test {
namespace {

using sim::CDhcpMessage;
using sim::DhcpReply;
using sim::MacAddress;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A UDP port that was free on every local address a moment ago.
uint16_t FreeUdpPort() {
  CUdpSocket probe;
  Ipv4Endpoint at;
  if (probe.Create() != SOCK_OK || probe.Bind(at) != SOCK_OK || probe.LocalEndpoint(&at) != SOCK_OK) return 0;
  return at.port;
}

TEST(LeaseSaveKillTest, LeaseFileAlwaysReloadsAfterAKillDuringSaves) {
  ScopedRuntimeDir runtime;  // also keeps discovery and DHCP on loopback
  ASSERT_FALSE(runtime.path().empty());
  uint32_t loopback = 0;
  ASSERT_TRUE(CNetAdapters::ParseIpv4("127.0.0.1", &loopback));

  CUdpSocket client;
  Ipv4Endpoint clientAt{loopback, 0};
  ASSERT_EQ(client.Create(), SOCK_OK);
  ASSERT_EQ(client.Bind(clientAt), SOCK_OK);
  ASSERT_EQ(client.LocalEndpoint(&clientAt), SOCK_OK);
  ASSERT_EQ(client.SetReceiveTimeout(20), SOCK_OK);
  const uint16_t dhcpPort = FreeUdpPort();
  ASSERT_NE(dhcpPort, 0);
  setenv("TEVO_DHCP_PORT", std::to_string(dhcpPort).c_str(), 1);
  setenv("TEVO_DHCP_CLIENT_PORT", std::to_string(clientAt.port).c_str(), 1);
  const Ipv4Endpoint serverAt{loopback, dhcpPort};
  const std::string iniPath = runtime.path() + "/TQ_DHCP.ini";

  std::mt19937 random(12345);
  int killsDuringAcks = 0;
  uint32_t xid = 1;
  for (int round = 0; round < 30; ++round) {
    ServerProcess server(runtime.path(), "server" + std::to_string(round));
    ASSERT_GT(server.pid(), 0);

    // Wait until the server answers; the address it offers is free.
    std::vector<uint8_t> message;
    std::vector<uint8_t> buffer(1500);
    bool answering = false;
    for (int i = 0; i < 250 && !answering; ++i) {
      CDhcpMessage::BuildDiscover(MacAddress{0x02, 0xbb, 0, 0, 0, 0xff}, xid++, true, &message);
      ASSERT_EQ(client.SendTo(message.data(), message.size(), serverAt), SOCK_OK);
      size_t got = 0;
      DhcpReply reply;
      answering = client.RecvFrom(buffer.data(), buffer.size(), &got) == SOCK_OK &&
                  CDhcpMessage::ParseReply(buffer.data(), got, &reply) == sim::DhcpParse::kOk;
    }
    ASSERT_TRUE(answering) << "round " << round << ": " << server.Err();

    // A burst of requests from many clients, each one acknowledged and saved,
    // while the server is killed after a random delay.
    std::atomic<bool> stop{false};
    std::atomic<int> acks{0};
    std::thread burst([&] {
      std::vector<uint8_t> request;
      std::vector<uint8_t> in(1500);
      for (uint32_t k = 0; !stop.load(); ++k) {
        const uint8_t host = uint8_t(2 + (k + uint32_t(round) * 7) % 200);
        const MacAddress mac{0x02, 0xbb, 0, 0, uint8_t(round), host};
        CDhcpMessage::BuildRequest(mac, 0x10000 + k, MakeAddress(127, 0, 0, host), loopback, true, &request);
        if (client.SendTo(request.data(), request.size(), serverAt) != SOCK_OK) break;
        size_t got = 0;
        DhcpReply reply;
        if (client.RecvFrom(in.data(), in.size(), &got) == SOCK_OK &&
            CDhcpMessage::ParseReply(in.data(), got, &reply) == sim::DhcpParse::kOk && reply.type == sim::DHCP_ACK) {
          ++acks;
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    kill(server.pid(), SIGKILL);
    EXPECT_EQ(server.WaitExit(), -1);  // ended by the signal
    stop.store(true);
    burst.join();
    if (acks.load() > 0) ++killsDuringAcks;

    // The file is whole: loading it gives the pool, and saving the loaded
    // table gives back exactly the bytes that were on disk.
    const std::string before = ReadFile(iniPath);
    ASSERT_FALSE(before.empty()) << "round " << round;
    CIniFile ini(runtime.path());
    LeaseTable table;
    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x01};
    ini.LoadConfig(loopback, own, &table);
    EXPECT_EQ(table.start, loopback) << "round " << round << ":\n" << before;
    // (A server killed before its first ACK leaves the default file, which
    // the loader rewrites in the saved form.)
    if (before != "[Settings]\r\r\nIPPOOL = 127.0.0.1-255\r\r\n") {
      EXPECT_EQ(ReadFile(iniPath), before) << "round " << round;
    }
  }
  // Most kills must have hit a server in the middle of its saves.
  EXPECT_GE(killsDuringAcks, 15);
}

}  // namespace
}  // namespace tevo::test
