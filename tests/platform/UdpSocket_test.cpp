#include "platform/UdpSocket.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/NetAdapters.h"

namespace tevo {
namespace {

Ipv4Endpoint Loopback(uint16_t port) {
  Ipv4Endpoint endpoint;
  CNetAdapters::ParseIpv4("127.0.0.1", &endpoint.address);
  endpoint.port = port;
  return endpoint;
}

class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(receiver_.Create(), SOCK_OK);
    ASSERT_EQ(receiver_.Bind(Loopback(0)), SOCK_OK);
    // at_ is where every test sends, and from_ is what the receiver should report as the sender.
    ASSERT_EQ(receiver_.LocalEndpoint(&at_), SOCK_OK);
    ASSERT_NE(at_.port, 0);
    ASSERT_EQ(sender_.Create(), SOCK_OK);
    ASSERT_EQ(sender_.Bind(Loopback(0)), SOCK_OK);
    ASSERT_EQ(sender_.LocalEndpoint(&from_), SOCK_OK);
  }

  CUdpSocket receiver_;
  CUdpSocket sender_;
  Ipv4Endpoint at_;
  Ipv4Endpoint from_;
};

TEST_F(UdpSocketTest, DatagramArrivesWithItsSender) {
  const char text[] = "hello";
  ASSERT_EQ(sender_.SendTo(text, 5, at_), SOCK_OK);
  char buffer[16] = {};
  // got is preset to 99 and cut to true, so that the checks prove RecvFrom overwrites both.
  size_t got = 99;
  Ipv4Endpoint peer;
  bool cut = true;
  ASSERT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &got, &peer, &cut), SOCK_OK);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
  EXPECT_FALSE(cut);
  EXPECT_EQ(peer.address, from_.address);
  EXPECT_EQ(peer.port, from_.port);
}

TEST_F(UdpSocketTest, LongDatagramIsCutAndMarked) {
  // 1200 bytes are sent into a 1000-byte buffer. The receiver gets the first 1000 bytes with cut
  // set, and the remaining 200 are dropped.
  uint8_t big[1200];
  std::memset(big, 0xA5, sizeof big);
  ASSERT_EQ(sender_.SendTo(big, sizeof big, at_), SOCK_OK);
  uint8_t buffer[1000];
  size_t got = 0;
  bool cut = false;
  ASSERT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &got, nullptr, &cut), SOCK_OK);
  EXPECT_EQ(got, sizeof buffer);
  EXPECT_TRUE(cut);
}

TEST_F(UdpSocketTest, EmptyDatagramIsNotAShutdown) {
  // A zero-length datagram is an ordinary OK result with a count of 0. It is kept apart from
  // SOCK_CLOSED, which only Shutdown produces.
  ASSERT_EQ(sender_.SendTo("", 0, at_), SOCK_OK);
  char buffer[8];
  size_t got = 7;
  EXPECT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &got), SOCK_OK);
  EXPECT_EQ(got, 0u);
}

TEST_F(UdpSocketTest, ReceiveTimeoutEndsTheWait) {
  // Nothing is sent, so after 50 ms RecvFrom returns SOCK_TIMEOUT and resets got from 7 to 0.
  ASSERT_EQ(receiver_.SetReceiveTimeout(50), SOCK_OK);
  char buffer[8];
  size_t got = 7;
  EXPECT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &got), SOCK_TIMEOUT);
  EXPECT_EQ(got, 0u);
}

TEST_F(UdpSocketTest, ShutdownWakesAWaitingReceiver) {
  auto waiting = std::async(std::launch::async, [this] {
    char buffer[8];
    size_t got = 0;
    return receiver_.RecvFrom(buffer, sizeof buffer, &got);
  });
  // Give the receiver time to block; the result is the same if it has not yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  receiver_.Shutdown();
  // The 5-second bound keeps a receiver that never wakes from hanging the test.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), SOCK_CLOSED);
  char buffer[8];
  size_t got = 0;
  // After Shutdown, any later receive also reports SOCK_CLOSED at once.
  EXPECT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &got), SOCK_CLOSED);
}

TEST_F(UdpSocketTest, ArrivalInterfaceIsReportedOnceAskedFor) {
  // if_nametoindex returns 0 when there is no interface of that name, so the ASSERT guards against
  // a system without lo.
  const uint32_t loopback = if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  char buffer[16];
  size_t got = 0;
  uint32_t arrival = 99;
  ASSERT_EQ(sender_.SendTo("a", 1, at_), SOCK_OK);
  ASSERT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &got, nullptr, nullptr, &arrival), SOCK_OK);
  // arrival is preset to 99 and then read back as 0. Without SetPacketInfo the interface is not
  // reported.
  EXPECT_EQ(arrival, 0u);  // not asked for: unknown

  ASSERT_EQ(receiver_.SetPacketInfo(true), SOCK_OK);
  ASSERT_EQ(sender_.SendTo("b", 1, at_), SOCK_OK);
  Ipv4Endpoint peer;
  ASSERT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &got, &peer, nullptr, &arrival), SOCK_OK);
  EXPECT_EQ(arrival, loopback);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buffer[0], 'b');
  EXPECT_EQ(peer.port, from_.port);
}

TEST_F(UdpSocketTest, SendLeavesByTheInterfaceNamed) {
  ASSERT_EQ(receiver_.SetPacketInfo(true), SOCK_OK);
  const uint32_t loopback = if_nametoindex("lo");
  ASSERT_EQ(sender_.SendTo("via lo", 6, at_, loopback), SOCK_OK);
  char buffer[16];
  size_t got = 0;
  uint32_t arrival = 0;
  ASSERT_EQ(receiver_.RecvFrom(buffer, sizeof buffer, &got, nullptr, nullptr, &arrival), SOCK_OK);
  EXPECT_EQ(std::string(buffer, got), "via lo");
  EXPECT_EQ(arrival, loopback);
  // An interface the system does not have: no way out.
  uint32_t missing = 100000;
  char name[IF_NAMESIZE];
  while (if_indextoname(missing, name) != nullptr) ++missing;
  EXPECT_EQ(sender_.SendTo("x", 1, at_, missing), SOCK_FAILED);
}

// The socket is never created, so every call gives SOCK_SYSTEM, and RecvFrom still resets got from
// 3 to 0.
TEST(UdpSocketClosedTest, CallsOnAClosedSocketFail) {
  CUdpSocket socket;
  char buffer[4];
  size_t got = 3;
  EXPECT_EQ(socket.SendTo("x", 1, Loopback(9)), SOCK_SYSTEM);
  EXPECT_EQ(socket.RecvFrom(buffer, sizeof buffer, &got), SOCK_SYSTEM);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(socket.Bind(Loopback(0)), SOCK_SYSTEM);
}

}  // namespace
}  // namespace tevo
