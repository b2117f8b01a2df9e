// The controller's DHCP messages: the bytes of DISCOVER and REQUEST, and the
// reading of server replies, cut and damaged ones included.

#include "sim/DhcpMessage.h"

#include <gtest/gtest.h>

#include "tests/sim/DhcpPeer.h"

namespace tevo::sim {
namespace {

using namespace test;

// A different address from the client test, read back below as the parsed chaddr.
const MacAddress kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// Appears in the message big-endian, as A1 B2 C3 D4 at bytes 4 to 7.
constexpr uint32_t kXid = 0xA1B2C3D4;

TEST(DhcpMessageTest, DiscoverFixedPartAndOptions) {
  for (const bool mark : {true, false}) {
    SCOPED_TRACE(mark ? "with mark" : "without mark");
    Bytes m;
    CDhcpMessage::BuildDiscover(kMac, kXid, mark, &m);
    // The built size is the same with or without the mark; trailing padding absorbs the
    // difference.
    ASSERT_EQ(m.size(), kDhcpBuiltSize);
    // op 1 (request), htype 1 (Ethernet), hlen 6, hops 0.
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 1);
    EXPECT_EQ(m[2], 6);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(Bytes(m.begin() + 4, m.begin() + 8), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    // The flags field has only the broadcast bit set; secs at bytes 8 and 9 is not checked.
    EXPECT_EQ(Bytes(m.begin() + 10, m.begin() + 12), (Bytes{0x80, 0x00}));
    for (size_t i = 12; i < 28; ++i) EXPECT_EQ(m[i], 0) << "ciaddr..giaddr byte " << i;
    EXPECT_EQ(Bytes(m.begin() + 28, m.begin() + 34), Bytes(kMac.begin(), kMac.end()));
    for (size_t i = 34; i < 236; ++i) ASSERT_EQ(m[i], 0) << "chaddr rest, sname, file byte " << i;
    // The DHCP magic cookie comes right before the options at byte 240.
    EXPECT_EQ(Bytes(m.begin() + 236, m.begin() + 240), (Bytes{0x63, 0x82, 0x53, 0x63}));
    Bytes options = {53, 1, 1};
    if (mark) options.insert(options.end(), {102, 4, 0xE9, 0xC3, 0x17, 0x5A});
    options.push_back(255);
    EXPECT_EQ(Bytes(m.begin() + 240, m.begin() + 240 + static_cast<long>(options.size())), options);
    // Every byte after END up to the fixed size is zero.
    for (size_t i = 240 + options.size(); i < m.size(); ++i) ASSERT_EQ(m[i], 0) << "padding byte " << i;
  }
}

TEST(DhcpMessageTest, RequestCarriesRequestedAddressServerIdAndMark) {
  struct Case {
    const char* name;
    uint32_t serverId;
    bool mark;
    Bytes options;
  };
  // Option order is 53, 50, 54, 102, END; option 54 is left out when serverId is 0 and 102 when
  // mark is false.
  const Case cases[] = {
      {"all", Ip("192.168.7.1"), true,
       {53, 1, 3, 50, 4, 192, 168, 7, 2, 54, 4, 192, 168, 7, 1, 102, 4, 0xE9, 0xC3, 0x17, 0x5A, 255}},
      {"no server id", 0, true, {53, 1, 3, 50, 4, 192, 168, 7, 2, 102, 4, 0xE9, 0xC3, 0x17, 0x5A, 255}},
      {"no mark", Ip("192.168.7.1"), false, {53, 1, 3, 50, 4, 192, 168, 7, 2, 54, 4, 192, 168, 7, 1, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m;
    CDhcpMessage::BuildRequest(kMac, kXid, Ip("192.168.7.2"), c.serverId, c.mark, &m);
    ASSERT_EQ(m.size(), kDhcpBuiltSize);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[10], 0x80);
    EXPECT_EQ(Bytes(m.begin() + 28, m.begin() + 34), Bytes(kMac.begin(), kMac.end()));
    EXPECT_EQ(Bytes(m.begin() + 240, m.begin() + 240 + static_cast<long>(c.options.size())), c.options);
  }
}

// Each test starts from a DISCOVER with the mark and a complete OFFER answering it.
class DhcpReplyParseTest : public testing::Test {
 protected:
  DhcpReplyParseTest() {
    CDhcpMessage::BuildDiscover(kMac, kXid, true, &request_);
    offer_ = ServerReply(request_, DHCP_OFFER, Ip("192.168.7.2"), Ip("192.168.7.1"));
  }

  // Parses a copy of exactly `length` bytes, so a read past it is caught.
  DhcpParse Parse(const Bytes& bytes, size_t length, DhcpReply* reply) {
    const Bytes copy(bytes.begin(), bytes.begin() + static_cast<long>(length));
    return CDhcpMessage::ParseReply(copy.data(), copy.size(), reply);
  }

  Bytes request_;
  Bytes offer_;
};

TEST_F(DhcpReplyParseTest, GoodOffer) {
  // 240 fixed bytes plus options 3 + 6 + 3 + 6 + 6 + END 1 = 265.
  ASSERT_EQ(offer_.size(), 265u);
  DhcpReply r;
  ASSERT_EQ(Parse(offer_, offer_.size(), &r), DhcpParse::kOk);
  EXPECT_EQ(r.type, DHCP_OFFER);
  EXPECT_EQ(r.xid, kXid);
  EXPECT_EQ(r.mac, kMac);
  EXPECT_EQ(r.yiaddr, Ip("192.168.7.2"));
  // ServerReply always writes siaddr as all ones, and the parser reports it unchanged.
  EXPECT_EQ(r.siaddr, Ip("255.255.255.255"));
  EXPECT_TRUE(r.hasMask);
  EXPECT_EQ(r.mask, Ip("255.255.255.0"));
  EXPECT_TRUE(r.hasLease);
  EXPECT_EQ(r.leaseSeconds, 86400u);
  EXPECT_TRUE(r.hasServerId);
  EXPECT_EQ(r.serverId, Ip("192.168.7.1"));

  const Bytes nak = ServerReply(request_, DHCP_NAK, 0, 0);
  // A NAK holds only option 53 and END: 240 + 3 + 1 = 244.
  ASSERT_EQ(nak.size(), 244u);
  ASSERT_EQ(Parse(nak, nak.size(), &r), DhcpParse::kOk);
  EXPECT_EQ(r.type, DHCP_NAK);
  EXPECT_EQ(r.yiaddr, 0u);
  EXPECT_FALSE(r.hasServerId);
}

// Options sit at 240: 53 (3 bytes), 1 (6), 46 (3), 51 (6), 54 (6), END.
// A cut reply keeps the options that fit whole.
TEST_F(DhcpReplyParseTest, CutAtEveryLength) {
  for (size_t length = 0; length < offer_.size(); ++length) {
    SCOPED_TRACE(length);
    DhcpReply r;
    const DhcpParse result = Parse(offer_, length, &r);
    if (length < 240) {
      EXPECT_EQ(result, DhcpParse::kTooShort);
    } else if (length < 243) {
      EXPECT_EQ(result, DhcpParse::kNoType);
    } else {
      ASSERT_EQ(result, DhcpParse::kOk);
      // Option 1 ends at 249, 46 at 252, 51 at 258 and 54 at 264, so each flag turns on exactly
      // when its option fits whole.
      EXPECT_EQ(r.hasMask, length >= 249);
      EXPECT_EQ(r.hasLease, length >= 258);
      EXPECT_EQ(r.hasServerId, length >= 264);
    }
  }
}

TEST_F(DhcpReplyParseTest, DamagedReplies) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
    DhcpParse expected;
  };
  // Type 3 is a client REQUEST, which is not a reply type; b[239] is the last cookie byte;
  // resizing to 242 leaves the type option claiming 9 bytes when none follow.
  const Case cases[] = {
      {"op 1", [](Bytes& b) { b[0] = 1; }, DhcpParse::kNotReply},
      {"bad cookie", [](Bytes& b) { b[239] = 0x64; }, DhcpParse::kBadCookie},
      {"type 3", [](Bytes& b) { b[242] = 3; }, DhcpParse::kUnknownType},
      {"END first", [](Bytes& b) { b[240] = 255; }, DhcpParse::kNoType},
      {"type option runs past the end", [](Bytes& b) { b.resize(241 + 1), b[241] = 9; }, DhcpParse::kNoType},
      {"type value empty", [](Bytes& b) { b[241] = 0; }, DhcpParse::kNoType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = offer_;
    c.mutate(b);
    DhcpReply r;
    EXPECT_EQ(Parse(b, b.size(), &r), c.expected);
  }
}

TEST_F(DhcpReplyParseTest, OptionRunningPastTheEndEndsTheWalk) {
  // Option 54's length says 200 bytes: the walk stops there, the rest stands.
  Bytes b = offer_;
  // Option 54's code sits at 258, so byte 259 is its length; 200 runs far past the 265-byte end.
  b[259] = 200;
  DhcpReply r;
  ASSERT_EQ(Parse(b, b.size(), &r), DhcpParse::kOk);
  EXPECT_TRUE(r.hasLease);
  EXPECT_FALSE(r.hasServerId);

  // A last code byte without its length byte.
  b = offer_;
  // Replacing END with 54 leaves a code byte with no length; the whole option 54 before it is
  // already read.
  b.back() = 54;
  ASSERT_EQ(Parse(b, b.size(), &r), DhcpParse::kOk);
  EXPECT_TRUE(r.hasServerId);
}

TEST_F(DhcpReplyParseTest, PadsAreSkippedAndShortAddressOptionsIgnored) {
  Bytes b(offer_.begin(), offer_.begin() + 240);
  // Two pads, 53 = 5 (ACK), a pad, option 1 with only 2 bytes, option 54 with only 3, then 51 =
  // 0x00000E10 (3600) and END.
  b.insert(b.end(), {0, 0, 53, 1, 5, 0, 1, 2, 255, 255, 54, 3, 1, 2, 3, 51, 4, 0, 0, 0x0E, 0x10, 255});
  DhcpReply r;
  ASSERT_EQ(Parse(b, b.size(), &r), DhcpParse::kOk);
  EXPECT_EQ(r.type, DHCP_ACK);
  EXPECT_FALSE(r.hasMask);
  EXPECT_FALSE(r.hasServerId);
  EXPECT_TRUE(r.hasLease);
  EXPECT_EQ(r.leaseSeconds, 3600u);
}

TEST(DhcpMessageTest, MacText) {
  MacAddress mac{};
  // Colon and dash separators are both accepted, in either letter case.
  EXPECT_TRUE(CDhcpMessage::ParseMac("02:aB:00:ff:10:9C", &mac));
  EXPECT_EQ(mac, (MacAddress{0x02, 0xAB, 0x00, 0xFF, 0x10, 0x9C}));
  // FormatMac always writes lowercase hex separated by colons.
  EXPECT_EQ(CDhcpMessage::FormatMac(mac), "02:ab:00:ff:10:9c");
  EXPECT_TRUE(CDhcpMessage::ParseMac("02-11-22-33-44-55", &mac));
  EXPECT_EQ(mac, kMac);
  // Rejected in turn: empty, five groups, seven groups, a non-hex digit, dots as separators, and a
  // three-digit group.
  for (const char* bad : {"", "02:11:22:33:44", "02:11:22:33:44:55:66", "02:11:22:33:44:5g", "02.11.22.33.44.55",
                          "021:1:22:33:44:55"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(CDhcpMessage::ParseMac(bad, &mac));
    EXPECT_EQ(mac, kMac) << "left unchanged";
  }
  EXPECT_EQ(CDhcpMessage::FormatAddress(Ip("192.168.7.1")), "192.168.7.1");
}

}  // namespace
}  // namespace tevo::sim
