// The DHCP client against a scripted responder on loopback: the full
// exchange, a NAK, silence at either step, retries, and replies meant for
// other clients.

#include "sim/DhcpClient.h"

#include <gtest/gtest.h>

#include "tests/sim/DhcpPeer.h"

namespace tevo::sim {
namespace {

using namespace test;

// Hardware address the client writes into chaddr; each reply carries it back because ServerReply
// copies the request's first 240 bytes.
const MacAddress kMac = {0x02, 0x00, 0x0A, 0x0B, 0x0C, 0x0D};

// The fixture only builds client options that aim at a scripted responder on loopback.
class DhcpClientTest : public testing::Test {
 protected:
  // Options that reach `server` from 127.0.0.1 with a system-chosen port.
  CDhcpClient::Options Loopback(const CScriptedDhcpServer& server, int replyTimeoutMs = 3000, int attempts = 3) {
    CDhcpClient::Options o;
    o.server = server.endpoint();
    // Port 0 lets the system pick a free local port, so tests never compete for a fixed one.
    o.local = LoopbackEndpoint(0);
    o.mac = kMac;
    o.replyTimeoutMs = replyTimeoutMs;
    o.attempts = attempts;
    return o;
  }
};

TEST_F(DhcpClientTest, OfferThenAckGivesTheAddress) {
  // OfferThenAck acknowledges whatever address the REQUEST's option 50 names, so lease.address
  // equal to the offer shows the client asked for exactly the offered address.
  CScriptedDhcpServer server(OfferThenAck(Ip("192.168.7.2"), Ip("192.168.7.1")));
  // ok() is false when the responder's socket could not be created, bound or queried.
  ASSERT_TRUE(server.ok());
  CDhcpClient client(Loopback(server));
  DhcpLease lease;
  ASSERT_EQ(client.Acquire(&lease), DhcpResult::kAcknowledged) << client.LastError();
  EXPECT_EQ(lease.offered, Ip("192.168.7.2"));
  EXPECT_EQ(lease.address, Ip("192.168.7.2"));
  EXPECT_EQ(lease.serverId, Ip("192.168.7.1"));
  // Mask and lease length come from the fixed options 1 and 51 that ServerReply always adds to an
  // OFFER or ACK; 0x00015180 is 86400.
  EXPECT_EQ(lease.mask, Ip("255.255.255.0"));
  EXPECT_EQ(lease.leaseSeconds, 86400u);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Option 53 is the message type: 1 for DISCOVER here, 3 for the REQUEST checked below.
  EXPECT_EQ(RequestOption(requests[0], 53), Bytes{1});
  // With default options the client adds option 102 with these four bytes; the next test turns it
  // off.
  EXPECT_EQ(RequestOption(requests[0], 102), (Bytes{0xE9, 0xC3, 0x17, 0x5A}));
  EXPECT_EQ(RequestOption(requests[1], 53), Bytes{3});
  // The REQUEST names the offered address (option 50) and the offering server (option 54).
  EXPECT_EQ(RequestOption(requests[1], 50), (Bytes{192, 168, 7, 2}));
  EXPECT_EQ(RequestOption(requests[1], 54), (Bytes{192, 168, 7, 1}));
  // Bytes 4 to 7 of a message hold the transaction id.
  EXPECT_EQ(Bytes(requests[0].begin() + 4, requests[0].begin() + 8),
            Bytes(requests[1].begin() + 4, requests[1].begin() + 8))
      << "one xid for the whole exchange";
}

TEST_F(DhcpClientTest, WithoutMarkNoOption102) {
  CScriptedDhcpServer server(OfferThenAck(Ip("10.0.0.5"), Ip("10.0.0.1")));
  auto options = Loopback(server);
  options.mark = false;
  CDhcpClient client(options);
  ASSERT_EQ(client.Acquire(), DhcpResult::kAcknowledged);
  for (const auto& r : server.Requests()) EXPECT_TRUE(RequestOption(r, 102).empty());
}

TEST_F(DhcpClientTest, NakEndsTheAcquisition) {
  CScriptedDhcpServer server([](const Bytes& m, int) -> std::vector<Bytes> {
    // Only the DISCOVER gets an OFFER; every later message gets a NAK with no address.
    if (RequestOption(m, 53) == Bytes{1}) return {ServerReply(m, DHCP_OFFER, Ip("192.168.7.9"), Ip("192.168.7.1"))};
    return {ServerReply(m, DHCP_NAK, 0, 0)};
  });
  CDhcpClient client(Loopback(server));
  DhcpLease lease;
  EXPECT_EQ(client.Acquire(&lease), DhcpResult::kNak);
  // The offer is recorded in the lease even though the exchange ends in a NAK, while address stays
  // 0.
  EXPECT_EQ(lease.offered, Ip("192.168.7.9"));
  EXPECT_EQ(lease.address, 0u);
  EXPECT_EQ(server.Requests().size(), 2u) << "no retry after a NAK";
}

TEST_F(DhcpClientTest, SilenceAtEachStep) {
  struct Case {
    const char* name;
    bool answerDiscover;
    DhcpResult expected;
    size_t requests;  // 2 attempts of each step reached
  };
  // "no offer": both DISCOVERs go unanswered, 2 messages. "no ack": one DISCOVER is answered, then
  // both REQUESTs go unanswered, 1 + 2 = 3 messages.
  const Case cases[] = {{"no offer", false, DhcpResult::kNoOffer, 2}, {"no ack", true, DhcpResult::kTimeout, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool answer = c.answerDiscover;
    CScriptedDhcpServer server([answer](const Bytes& m, int) -> std::vector<Bytes> {
      if (answer && RequestOption(m, 53) == Bytes{1}) return {ServerReply(m, DHCP_OFFER, Ip("192.168.7.2"), Ip("192.168.7.1"))};
      return {};
    });
    // A 100 ms timeout with 2 attempts keeps each silent case short.
    CDhcpClient client(Loopback(server, 100, 2));
    EXPECT_EQ(client.Acquire(), c.expected);
    EXPECT_EQ(server.Requests().size(), c.requests);
  }
}

// Trace: index 0 DISCOVER gets an OFFER, index 1 REQUEST gets nothing, index 2 REQUEST gets the
// ACK. A total of 3 shows the client resent the REQUEST; starting over from DISCOVER would have
// made 4.
TEST_F(DhcpClientTest, LostRequestIsSentAgain) {
  auto script = OfferThenAck(Ip("192.168.7.3"), Ip("192.168.7.1"));
  // The first REQUEST (index 1) goes unanswered.
  CScriptedDhcpServer server([script](const Bytes& m, int index) -> std::vector<Bytes> {
    return index == 1 ? std::vector<Bytes>{} : script(m, index);
  });
  CDhcpClient client(Loopback(server, 200, 3));
  DhcpLease lease;
  ASSERT_EQ(client.Acquire(&lease), DhcpResult::kAcknowledged);
  EXPECT_EQ(lease.address, Ip("192.168.7.3"));
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(DhcpClientTest, RepliesForOthersAreIgnored) {
  // Before each right reply the responder sends one with another xid, one
  // with another hardware address, an ACK where an OFFER is due, and a cut one.
  auto script = OfferThenAck(Ip("192.168.7.4"), Ip("192.168.7.1"));
  CScriptedDhcpServer server([script](const Bytes& m, int index) -> std::vector<Bytes> {
    std::vector<Bytes> out;
    Bytes otherXid = m, otherMac = m;
    // Byte 7 is the last byte of the xid.
    otherXid[7] ^= 1;
    // Byte 33 is the last of the six chaddr bytes at 28 to 33.
    otherMac[33] ^= 1;
    const uint32_t wrongAddress = Ip("192.168.7.66");
    for (const Bytes& right : script(m, index)) {
      // right[242] is the type value, since ServerReply writes option 53 as 53, 1, type starting
      // at byte 240.
      for (const Bytes& source : {otherXid, otherMac}) out.push_back(ServerReply(source, right[242], wrongAddress, 0));
      out.push_back(ServerReply(m, right[242] == DHCP_OFFER ? DHCP_ACK : DHCP_OFFER, wrongAddress, 0));
      // 100 bytes is shorter than the 240-byte fixed part, so this copy cannot be read as a reply.
      out.push_back(Bytes(right.begin(), right.begin() + 100));
      // The right reply arrives last, so the client must read past all four decoys within one
      // timeout.
      out.push_back(right);
    }
    return out;
  });
  CDhcpClient client(Loopback(server));
  DhcpLease lease;
  ASSERT_EQ(client.Acquire(&lease), DhcpResult::kAcknowledged);
  EXPECT_EQ(lease.offered, Ip("192.168.7.4"));
  EXPECT_EQ(lease.address, Ip("192.168.7.4"));
  // Four decoys before each of the two right replies make 8.
  EXPECT_EQ(client.IgnoredReplies(), 8u);
  // The decoys neither end a wait nor cause a resend.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(DhcpClientTest, DestinationOutsideLoopbackIsRefusedBeforeAnySocket) {
  // The defaults name the broadcast address: refused without allowRemote,
  // before anything is created or sent.
  CDhcpClient::Options options;
  options.local = LoopbackEndpoint(0);
  CDhcpClient client(options);
  // Default options name a destination outside loopback and allowRemote is not set, so Open fails
  // and gives the reason.
  EXPECT_FALSE(client.Open());
  EXPECT_NE(client.LastError().find("loopback"), std::string::npos);
  EXPECT_EQ(client.Acquire(), DhcpResult::kRefused);
  // A local port of 0 shows that no socket was ever bound.
  EXPECT_EQ(client.LocalEndpoint().port, 0);
}

TEST_F(DhcpClientTest, BusyLocalPortIsASocketError) {
  CUdpSocket taken;
  ASSERT_EQ(taken.Create(), SOCK_OK);
  ASSERT_EQ(taken.Bind(LoopbackEndpoint(0)), SOCK_OK);  // no SO_REUSEADDR: the port stays exclusive
  Ipv4Endpoint busy;
  ASSERT_EQ(taken.LocalEndpoint(&busy), SOCK_OK);
  CScriptedDhcpServer server(OfferThenAck(Ip("192.168.7.2"), Ip("192.168.7.1")));
  auto options = Loopback(server);
  options.local = busy;
  CDhcpClient client(options);
  // Binding to the busy port fails, so nothing reaches the responder.
  EXPECT_EQ(client.Acquire(), DhcpResult::kSocketError);
  EXPECT_NE(client.LastError().find("in use"), std::string::npos) << client.LastError();
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace tevo::sim
