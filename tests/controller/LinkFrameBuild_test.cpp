#include <gtest/gtest.h>

#include <vector>

#include "server/controller/LinkFrame.h"
#include "server/controller/ReplyAcceptor.h"

namespace tevo {
namespace {

std::vector<uint8_t> Frame(const CLinkFrame& f) {
  return std::vector<uint8_t>(f.SendBuffer(), f.SendBuffer() + f.FrameLength());
}

class LinkFrameBuild : public ::testing::Test {
 protected:
  CLinkChannel channel_;
  CStatusBlock status_;
  CLinkFrame frame_{channel_, status_};
};

TEST_F(LinkFrameBuild, KnownFrames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint8_t cls;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"status query", {0x0B, 0, 0, 0, 0}, 16, {0, 0, 0, 5, 1, 0x10, 0x0B, 0, 0, 0, 0, 0xDF}},
      {"identity probe", {0xEB}, 16, {0, 0, 0, 1, 1, 0x10, 0xEB, 0x03}},
      {"empty payload", {}, 16, {0, 0, 0, 0, 1, 0x10, 0xEF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_.BuildFrame(int32_t(c.payload.size()), c.payload.data(), c.cls), 0);
    EXPECT_EQ(Frame(frame_), c.expected) << c.name;
  }
}

TEST_F(LinkFrameBuild, EveryFrameSumsToZero) {
  std::vector<uint8_t> payload(1400);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 3);
  for (int32_t n : {1, 2, 255, 256, 1393, 1400}) {
    frame_.BuildFrame(n, payload.data(), 130);
    auto f = Frame(frame_);
    ASSERT_EQ(f.size(), size_t(n) + 7);
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0) << n;
    EXPECT_EQ(f[5], 130);
  }
}

TEST_F(LinkFrameBuild, NoLinkFailsFastWithoutNotification) {
  int notified = 0;
  frame_.SetLinkLostNotifier([&](uint32_t) { ++notified; });
  std::vector<uint8_t> big(1500, 0xAA);
  EXPECT_EQ(frame_.SendCommand(1500, big.data()), -4);
  // N = 1500 is clamped to 1400: the length field reads 00 00 05 78.
  auto f = Frame(frame_);
  ASSERT_EQ(f.size(), 1407u);
  EXPECT_EQ((std::vector<uint8_t>{f[0], f[1], f[2], f[3]}), (std::vector<uint8_t>{0, 0, 5, 0x78}));
  EXPECT_EQ(frame_.Exchange(), -1);
  uint8_t chunk[4] = {1, 2, 3, 4};
  EXPECT_EQ(frame_.SendChunkAwaitAck(4, chunk), -1);
  std::vector<uint8_t> buf(2048);
  EXPECT_EQ(frame_.ReceiveCount(10, buf.data()), -1);
  EXPECT_EQ(notified, 0);
}

// Reply frames made by hand, for the acceptance table.
std::vector<uint8_t> Reply(int32_t l, uint8_t flag, uint32_t s, size_t statusBytes, bool badSum = false) {
  std::vector<uint8_t> r(8 + size_t(l < 0 ? 0 : l));
  uint32_t ul = uint32_t(l);
  r[0] = uint8_t(ul), r[1] = uint8_t(ul >> 8), r[2] = uint8_t(ul >> 16), r[3] = uint8_t(ul >> 24);
  for (int32_t i = 0; i < l; ++i) r[6 + size_t(i)] = uint8_t(0x40 + i);
  r[6 + size_t(l)] = flag;
  uint8_t sum = 0;
  for (size_t i = 0; i < 7 + size_t(l); ++i) sum = uint8_t(sum + r[i]);
  r[7 + size_t(l)] = uint8_t(-sum + (badSum ? 1 : 0));
  r.push_back(uint8_t(s)), r.push_back(uint8_t(s >> 8)), r.push_back(uint8_t(s >> 16)), r.push_back(uint8_t(s >> 24));
  for (size_t i = 0; i < statusBytes; ++i) r.push_back(uint8_t(0x80 + i));
  return r;
}

TEST(ReplyAcceptor, Table) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reception;
    ReplyVerdict verdict;
    int32_t length;
    int8_t flag;
    size_t statusLength;
  };
  auto truncated = Reply(10, 0, 100, 100);
  truncated.resize(17);  // L + 7: the checksum byte is missing
  auto noStatusField = Reply(2, 0, 0, 0);
  noStatusField.resize(noStatusField.size() - 4);  // ends after the checksum
  const Case cases[] = {
      {"largest payload", Reply(700, 0, 100, 100), ReplyVerdict::kAccepted, 700, 0, 100},
      {"payload above 700", Reply(701, 0, 100, 100), ReplyVerdict::kBadLength, 0, 0, 0},
      {"negative length", Reply(-1, 0, 100, 100), ReplyVerdict::kBadLength, 0, 0, 0},
      {"bad checksum", Reply(5, 0, 100, 100, true), ReplyVerdict::kBadChecksum, 0, 0, 0},
      {"short", truncated, ReplyVerdict::kShort, 0, 0, 0},
      {"refused", Reply(3, 5, 100, 100), ReplyVerdict::kAccepted, 3, 5, 100},
      {"status 300 declared, 100 sent", Reply(0, 0, 300, 100), ReplyVerdict::kAccepted, 0, 0, 100},
      {"status longer than sent", Reply(0, 0, 100, 40), ReplyVerdict::kAccepted, 0, 0, 40},
      {"no status", Reply(0, 0, 0, 0), ReplyVerdict::kAccepted, 0, 0, 0},
      {"no status length field", noStatusField, ReplyVerdict::kAccepted, 2, 0, 0},
      {"three bytes", {1, 0, 0}, ReplyVerdict::kShort, 0, 0, 0},
  };
  for (const Case& c : cases) {
    AcceptedReply r;
    ReplyVerdict v = CReplyAcceptor::Check(c.reception.data(), c.reception.size(), &r);
    EXPECT_EQ(v, c.verdict) << c.name;
    if (v != ReplyVerdict::kAccepted) continue;
    EXPECT_EQ(r.payloadLength, c.length) << c.name;
    EXPECT_EQ(r.flag, c.flag) << c.name;
    EXPECT_EQ(r.statusLength, c.statusLength) << c.name;
  }
}

TEST(ReplyAcceptor, PayloadMovesToTheFront) {
  auto r = Reply(3, 0, 0, 0);
  CReplyAcceptor::MovePayloadToFront(r.data(), 3);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[2], 0x42);
}

}  // namespace
}  // namespace tevo
