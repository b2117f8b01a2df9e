// TCP sockets over loopback: results of the byte-moving calls, time-outs,
// waking blocked threads with Shutdown, and resets.

#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "platform/NetAdapters.h"

namespace tevo {
namespace {

// Returns the address ParseIpv4 writes for 127.0.0.1. The tests only compare it with addresses the
// sockets report, so its byte order does not matter here.
uint32_t Loopback() {
  uint32_t address = 0;
  CNetAdapters::ParseIpv4("127.0.0.1", &address);
  return address;
}

class TcpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SOCK_OK, listener_.Create());
    // Port 0 lets the system pick a free port. LocalEndpoint then reads back the port that was
    // chosen, and it must be nonzero.
    ASSERT_EQ(SOCK_OK, listener_.Bind(Ipv4Endpoint{0, 0}));
    ASSERT_EQ(SOCK_OK, listener_.Listen(4));
    Ipv4Endpoint local;
    ASSERT_EQ(SOCK_OK, listener_.LocalEndpoint(&local));
    port_ = local.port;
    ASSERT_NE(0, port_);
  }

  // A connected pair: client_ and server_.
  void Connect() {
    // The client connects before Accept is called, and the listen backlog holds the connection so
    // that Accept does not block. A failed ASSERT here only leaves this helper, not the test that
    // called it.
    ASSERT_EQ(SOCK_OK, client_.Create());
    ASSERT_EQ(SOCK_OK, client_.Connect(Ipv4Endpoint{Loopback(), port_}));
    ASSERT_EQ(SOCK_OK, listener_.Accept(&server_, &peer_));
  }

  CTcpSocket listener_;
  CTcpSocket client_;
  CTcpSocket server_;
  // Filled in by Accept with the client's address and port.
  Ipv4Endpoint peer_;
  uint16_t port_ = 0;
};

TEST_F(TcpSocketTest, MovesBytesBothWaysAndReportsThePeer) {
  Connect();
  Ipv4Endpoint clientLocal;
  ASSERT_EQ(SOCK_OK, client_.LocalEndpoint(&clientLocal));
  EXPECT_EQ(Loopback(), peer_.address);
  // The peer that the server sees is the client's own local endpoint.
  EXPECT_EQ(clientLocal.port, peer_.port);

  size_t sent = 0;
  ASSERT_EQ(SOCK_OK, client_.Send("hello", 5, &sent));
  EXPECT_EQ(5u, sent);
  // The 16-byte buffer is larger than either message, so one Recv is expected to return the
  // message in full.
  char buffer[16] = {};
  size_t got = 0;
  ASSERT_EQ(SOCK_OK, server_.Recv(buffer, sizeof buffer, &got));
  EXPECT_EQ("hello", std::string(buffer, got));

  ASSERT_EQ(SOCK_OK, server_.Send("ok", 2, &sent));
  ASSERT_EQ(SOCK_OK, client_.Recv(buffer, sizeof buffer, &got));
  EXPECT_EQ("ok", std::string(buffer, got));
}

TEST_F(TcpSocketTest, ListenerTimeoutsCarryOverAndDoNotEndAccept) {
  // Sets 50 ms time limits on the listener itself. The test expects these to pass to the socket
  // that Accept returns, since that socket's Recv times out, while Accept itself keeps waiting.
  ASSERT_EQ(SOCK_OK, listener_.SetTimeouts(50, 50));
  // Accept keeps waiting past the receive time-out until a peer comes.
  auto accepted = std::async(std::launch::async, [this] {
    CTcpSocket connection;
    const int result = listener_.Accept(&connection, nullptr);
    char byte;
    size_t got = 0;
    return std::make_pair(result, connection.Recv(&byte, 1, &got));
  });
  // 200 ms is four times the receive time limit, and Accept must still be waiting for a peer.
  EXPECT_EQ(std::future_status::timeout, accepted.wait_for(std::chrono::milliseconds(200)));
  ASSERT_EQ(SOCK_OK, client_.Create());
  ASSERT_EQ(SOCK_OK, client_.Connect(Ipv4Endpoint{Loopback(), port_}));
  const auto [acceptResult, recvResult] = accepted.get();
  EXPECT_EQ(SOCK_OK, acceptResult);
  // The client never sends, so the accepted socket's Recv ends with SOCK_TIMEOUT, which comes from
  // the listener's settings.
  EXPECT_EQ(SOCK_TIMEOUT, recvResult);
}

TEST_F(TcpSocketTest, OrderlyCloseIsClosed) {
  Connect();
  client_.Close();
  char buffer[4];
  // Preset to 99 so that the check proves an orderly close reports zero bytes.
  size_t got = 99;
  EXPECT_EQ(SOCK_CLOSED, server_.Recv(buffer, sizeof buffer, &got));
  EXPECT_EQ(0u, got);
}

TEST_F(TcpSocketTest, ResetStaysAFailureAndSendingRaisesNoSignal) {
  Connect();
  client_.Abort();
  char buffer[4];
  size_t got = 0;
  // A reset from the peer is reported as SOCK_FAILED, not as SOCK_CLOSED.
  EXPECT_EQ(SOCK_FAILED, server_.Recv(buffer, sizeof buffer, &got));
  // The OS would now report the end of the stream; it is still a failure.
  EXPECT_EQ(SOCK_FAILED, server_.Recv(buffer, sizeof buffer, &got));
  size_t sent = 0;
  int result = SOCK_OK;
  // The first few sends can still be accepted locally before the reset is seen, so the loop tries
  // up to 10 times and stops at the first result other than OK. If a send raised SIGPIPE, the test
  // process would end here.
  for (int i = 0; i < 10 && result == SOCK_OK; ++i) result = server_.Send("x", 1, &sent);
  EXPECT_EQ(SOCK_FAILED, result);
}

TEST_F(TcpSocketTest, ShutdownWakesAcceptAndRecv) {
  // Accept blocks on another thread, and Shutdown from this thread must wake it with SOCK_CLOSED.
  auto accepting = std::async(std::launch::async, [this] {
    CTcpSocket connection;
    return listener_.Accept(&connection, nullptr);
  });
  listener_.Shutdown();
  EXPECT_EQ(SOCK_CLOSED, accepting.get());

  // A second listener is needed because listener_ has been shut down.
  CTcpSocket other;
  ASSERT_EQ(SOCK_OK, other.Create());
  ASSERT_EQ(SOCK_OK, other.Bind(Ipv4Endpoint{0, 0}));
  ASSERT_EQ(SOCK_OK, other.Listen(1));
  Ipv4Endpoint local;
  ASSERT_EQ(SOCK_OK, other.LocalEndpoint(&local));
  ASSERT_EQ(SOCK_OK, client_.Create());
  ASSERT_EQ(SOCK_OK, client_.Connect(Ipv4Endpoint{Loopback(), local.port}));
  ASSERT_EQ(SOCK_OK, other.Accept(&server_, nullptr));
  auto receiving = std::async(std::launch::async, [this] {
    char buffer[4];
    size_t got = 0;
    return server_.Recv(buffer, sizeof buffer, &got);
  });
  // Shutdown on a connected socket wakes the blocked Recv with SOCK_CLOSED and ends the stream for
  // the client.
  server_.Shutdown();
  EXPECT_EQ(SOCK_CLOSED, receiving.get());
  // The peer sees an orderly close.
  char buffer[4];
  size_t got = 0;
  EXPECT_EQ(SOCK_CLOSED, client_.Recv(buffer, sizeof buffer, &got));
}

TEST_F(TcpSocketTest, BindAndConnectFailures) {
  CTcpSocket second;
  ASSERT_EQ(SOCK_OK, second.Create());
  // The listener still holds port_, so binding a second socket to it gives SOCK_IN_USE.
  EXPECT_EQ(SOCK_IN_USE, second.Bind(Ipv4Endpoint{0, port_}));

  listener_.Close();
  ASSERT_EQ(SOCK_OK, client_.Create());
  // Once the listener is closed, nothing accepts on port_ and the connect fails.
  EXPECT_EQ(SOCK_FAILED, client_.Connect(Ipv4Endpoint{Loopback(), port_}));

  CTcpSocket closed;
  char byte = 0;
  size_t n = 0;
  // A socket on which Create was never called gives SOCK_SYSTEM from both Send and Recv.
  EXPECT_EQ(SOCK_SYSTEM, closed.Send(&byte, 1, &n));
  EXPECT_EQ(SOCK_SYSTEM, closed.Recv(&byte, 1, &n));
}

}  // namespace
}  // namespace tevo
