// Finding the server from its discovery datagram: what is read from a
// datagram, a listener on loopback that skips what is not one, and a
// simulator that connects to the address found.

#include "sim/DiscoveryListener.h"

#include <gtest/gtest.h>

#include <future>

#include "sim/ControllerSim.h"
#include "sim/DhcpMessage.h"
#include "tests/sim/DhcpPeer.h"
#include "tests/sim/LinkPeer.h"

namespace tevo::sim {
namespace {

using namespace test;

// The server's datagram: the text, its terminator, the address at 24, zeros
// up to 100 bytes.
Bytes Datagram(uint32_t address) {
  // Byte 21 stays zero from this constructor and serves as the terminator after the 21 characters
  // of text. The "no terminator" case overwrites it.
  Bytes d(100, 0);
  const char text[] = "TQFIND-TEVOCONTROLLER";
  std::memcpy(d.data(), text, 21);
  // The address is copied in the machine's own byte order. ParseDatagram's output can then be
  // compared with Ip() directly.
  std::memcpy(d.data() + 24, &address, 4);
  return d;
}

TEST(DiscoveryParseTest, WhatCounts) {
  const Bytes good = Datagram(Ip("192.168.7.1"));
  Bytes noTerminator = good;
  noTerminator[21] = 'X';
  Bytes otherText = good;
  otherText[0] = 'X';
  struct Case {
    const char* name;
    Bytes bytes;
    DiscoveryParse expected;
  };
  // Bytes 24..27 hold the address, so 28 bytes is the shortest datagram that parses and 27 is too
  // short. A wrong text byte or a missing terminator makes a datagram foreign. An all-zero address
  // gives kNoAddress.
  const Case cases[] = {
      {"100 bytes", good, DiscoveryParse::kOk},
      {"28 bytes", Bytes(good.begin(), good.begin() + 28), DiscoveryParse::kOk},
      {"27 bytes", Bytes(good.begin(), good.begin() + 27), DiscoveryParse::kTooShort},
      {"empty", {}, DiscoveryParse::kTooShort},
      {"no terminator", noTerminator, DiscoveryParse::kForeign},
      {"other text", otherText, DiscoveryParse::kForeign},
      {"address 0", Datagram(0), DiscoveryParse::kNoAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 12345 is a sentinel that shows the address is written only on kOk and left untouched on
    // every other result.
    uint32_t address = 12345;
    const Bytes copy = c.bytes;  // exact size, so a read past it is caught
    EXPECT_EQ(CDiscoveryListener::ParseDatagram(copy.data(), copy.size(), &address), c.expected);
    EXPECT_EQ(address, c.expected == DiscoveryParse::kOk ? Ip("192.168.7.1") : 12345u);
  }
}

class DiscoveryListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose. LocalEndpoint reads the chosen port back into at_ so that
    // Send can aim at it.
    ASSERT_TRUE(listener_.Open(LoopbackEndpoint(0))) << listener_.LastError();
    at_ = listener_.LocalEndpoint();
    ASSERT_NE(at_.port, 0);
    ASSERT_EQ(sender_.Create(), SOCK_OK);
    // The sender is bound to an ephemeral loopback port, so every test datagram stays on this
    // host.
    ASSERT_EQ(sender_.Bind(LoopbackEndpoint(0)), SOCK_OK);
  }
  void Send(const Bytes& bytes) { ASSERT_EQ(sender_.SendTo(bytes.data(), bytes.size(), at_), SOCK_OK); }

  CDiscoveryListener listener_;
  Ipv4Endpoint at_;
  CUdpSocket sender_;
};

TEST_F(DiscoveryListenerTest, SkipsWhatIsNotADiscoveryDatagram) {
  // Changing byte 5 breaks the text while the length and address stay valid, so only the text
  // check rejects it.
  Bytes foreign = Datagram(Ip("127.0.0.1"));
  foreign[5] = '_';
  // Three bad datagrams go first: 10 bytes is too short, then the foreign one, then address 0. The
  // wait must pass all of them and return the fourth, with each one counted.
  Send(Bytes(10, 0x41));
  Send(foreign);
  Send(Datagram(0));
  Send(Datagram(Ip("127.0.0.9")));
  uint32_t address = 0;
  ASSERT_TRUE(listener_.WaitForServer(&address, 3000));
  EXPECT_EQ(address, Ip("127.0.0.9"));
  EXPECT_EQ(listener_.Ignored(), 3u);
  EXPECT_EQ(listener_.Found(), 1u);
}

TEST_F(DiscoveryListenerTest, LongerDatagramIsReadToo) {
  Bytes big = Datagram(Ip("127.0.0.2"));
  // The extra bytes pad the datagram to 1400 with 0xEE. Only the first 28 bytes decide the result.
  big.resize(1400, 0xEE);
  Send(big);
  uint32_t address = 0;
  ASSERT_TRUE(listener_.WaitForServer(&address, 3000));
  EXPECT_EQ(address, Ip("127.0.0.2"));
}

TEST_F(DiscoveryListenerTest, TimeOutAndStop) {
  uint32_t address = 77;
  // The 5-byte datagram is counted as ignored while the 50 ms wait runs out. The address keeps its
  // 77.
  Send(Bytes(5, 0));
  EXPECT_FALSE(listener_.WaitForServer(&address, 50));
  EXPECT_EQ(address, 77u);
  EXPECT_EQ(listener_.Ignored(), 1u);

  // The wait runs on another thread with a 60 s limit, so only Stop can end it within the 10 s
  // checked below. A wait started after Stop must also fail.
  auto waiting = std::async(std::launch::async, [&] { return listener_.WaitForServer(&address, 60000); });
  listener_.Stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Stop did not wake the wait";
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(listener_.WaitForServer(&address, 1000)) << "stopped for good";
}

TEST_F(DiscoveryListenerTest, SecondListenerSharesThePort) {
  CDiscoveryListener second;
  // Opening a second listener on at_ must succeed while listener_ still holds that port.
  EXPECT_TRUE(second.Open(at_)) << second.LastError();
}

TEST_F(DiscoveryListenerTest, SimulatorConnectsToTheAddressFound) {
  CLoopbackListener server;
  ASSERT_NE(server.port(), 0);
  Send(Datagram(Ip("127.0.0.1")));
  uint32_t address = 0;
  ASSERT_TRUE(listener_.WaitForServer(&address, 3000));

  CControllerSim::Options options;
  options.serialNo = 0x0A0B0C0D;
  CControllerSim sim(options);
  // The found address is turned into dotted text for StartLan. The simulator then connects to the
  // loopback listener and first sends a 30-byte identity.
  ASSERT_TRUE(sim.StartLan(CDhcpMessage::FormatAddress(address), server.port())) << sim.LastError();
  const int fd = server.Accept();
  ASSERT_GE(fd, 0);
  const Bytes ident = ReadAtLeast(fd, 30, 3000);
  ASSERT_EQ(ident.size(), 30u);
  EXPECT_EQ(std::string(ident.begin(), ident.begin() + 19), "TEVO_VRC_CONTROLLER");
  // U32At reads little-endian, so serial 0x0A0B0C0D appears as 0D 0C 0B 0A at bytes 20..23.
  EXPECT_EQ(U32At(ident, 20), 0x0A0B0C0Du);
  sim.Stop();
  close(fd);
}

}  // namespace
}  // namespace tevo::sim
