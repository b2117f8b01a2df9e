// Reply frames built byte for byte, the bent shapes used by faults, and what
// the simulated controller answers to each kind of request.

#include "sim/ReplyFrame.h"

#include <gtest/gtest.h>

#include <numeric>

#include "sim/ReplyRules.h"
#include "tests/sim/LinkPeer.h"

namespace tevo::sim {
namespace {

using test::Bytes;
using test::U32At;

Bytes Status100() {
  // Distinct bytes 1..100 make any shifted or truncated status show up in a comparison.
  Bytes s(100);
  std::iota(s.begin(), s.end(), uint8_t{1});
  return s;
}

uint8_t Sum(const Bytes& b, size_t from, size_t to) {  // bytes [from, to)
  // The sum wraps modulo 256, the same way the frame checksum is formed.
  uint8_t sum = 0;
  for (size_t i = from; i < to; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return sum;
}

TEST(ReplyFrameTest, ByteForByte) {
  const Bytes status = Status100();
  // Checksum 0x99 follows from bytes 0..7 summing to 0x02+0xAA+0xBB = 0x167, whose low byte is
  // 0x67, and 0x100 - 0x67 = 0x99. The S field 0x64 is 100.
  const Bytes f = CReplyFrame::Build({0xAA, 0xBB}, 0, status);
  // L = 2 little-endian, two header bytes, payload, flag, checksum, S = 100, status.
  const Bytes head = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x00, 0x99, 0x64, 0x00, 0x00, 0x00};
  ASSERT_EQ(f.size(), head.size() + 100);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 14), head);
  EXPECT_EQ(Bytes(f.begin() + 14, f.end()), status);
}

TEST(ReplyFrameTest, LengthsAndFlags) {
  struct Case {
    size_t payload;
    uint8_t flag;
    size_t expectL;
  };
  // A 701-byte payload is cut to 700, so L is capped at 700. Flag 0xFF is carried as given.
  const Case cases[] = {{0, 0, 0}, {12, 0, 12}, {104, 5, 104}, {700, 0, 700}, {701, 0, 700}, {0, 0xFF, 0}};
  const Bytes status = Status100();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "payload " << c.payload << " flag " << int(c.flag));
    Bytes payload(c.payload);
    std::iota(payload.begin(), payload.end(), uint8_t{0x40});
    const Bytes f = CReplyFrame::Build(payload, c.flag, status);
    const size_t L = c.expectL;
    ASSERT_EQ(f.size(), 12 + L + 100);
    EXPECT_EQ(U32At(f, 0), L);
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 6 + L), Bytes(payload.begin(), payload.begin() + L));
    EXPECT_EQ(f[6 + L], c.flag);
    // The checksum at 7+L covers the length, the two header bytes, the payload and the flag. S and
    // the status bytes are outside it.
    EXPECT_EQ(Sum(f, 0, 8 + L), 0) << "bytes 0..7+L sum to 0";
    EXPECT_EQ(U32At(f, 8 + L), 100u);
    EXPECT_EQ(Bytes(f.begin() + 12 + L, f.end()), status);
  }
}

TEST(ReplyFrameTest, StatusOfOtherSizes) {
  for (size_t s : {size_t{0}, size_t{4}, size_t{300}}) {
    // With an empty payload, S sits at byte 8 and the frame is 12 bytes plus whatever status is
    // given, including none.
    const Bytes f = CReplyFrame::Build({}, 0, Bytes(s, 0x5A));
    EXPECT_EQ(f.size(), 12 + s);
    EXPECT_EQ(U32At(f, 8), s);
  }
}

TEST(ReplyFrameTest, Shapes) {
  const Bytes payload = {1, 2, 3, 4};
  const Bytes status = Status100();
  const Bytes good = CReplyFrame::Build(payload, 0, status);

  ReplyShape bad;
  bad.corruptChecksum = true;
  Bytes f = CReplyFrame::Build(payload, 0, status, bad);
  // With a 4-byte payload the checksum is byte 11. The corrupted frame sums to 1 over bytes 0..11
  // instead of 0.
  EXPECT_EQ(Sum(f, 0, 12), 1);
  f[11] = good[11];
  EXPECT_EQ(f, good) << "only the checksum differs";

  // The written length field is replaced while the real payload stays 4 bytes. The frame size is
  // unchanged and the checksum is computed over the bytes actually written.
  for (int32_t field : {701, -1, 5000}) {
    SCOPED_TRACE(field);
    ReplyShape shape;
    shape.lengthField = field;
    f = CReplyFrame::Build(payload, 0, status, shape);
    EXPECT_EQ(U32At(f, 0), static_cast<uint32_t>(field));
    EXPECT_EQ(f.size(), good.size());
    EXPECT_EQ(Sum(f, 0, 12), 0) << "checksum covers the bytes as written";
  }

  ReplyShape cut;
  cut.shortBy = 3;
  f = CReplyFrame::Build(payload, 0, status, cut);
  // shortBy 3 declares L = 4 + 3 = 7 but sends only the 4 payload bytes, the flag and the
  // checksum. That is 12 bytes, against the 15 the declared L implies, with no S or status.
  EXPECT_EQ(U32At(f, 0), 7u);
  EXPECT_EQ(f.size(), 12u) << "ends after the checksum";
  EXPECT_LT(f.size(), 7u + 8) << "fewer than declared L + 8 bytes";

  ReplyShape longStatus;
  longStatus.statusLengthExtra = 100;
  f = CReplyFrame::Build(payload, 0, status, longStatus);
  // With L = 4, S is at byte 12. statusLengthExtra makes it 200 while still only 100 status bytes
  // follow.
  EXPECT_EQ(U32At(f, 12), 200u);
  EXPECT_EQ(f.size(), good.size()) << "only 100 status bytes sent";
}

class ReplyRulesTest : public testing::Test {
 protected:
  static RequestFrame General(const Bytes& payload) { return RequestFrame{16, payload}; }
  // Both constructor values show up little-endian in the identity reply; -2 is sent as FE FF FF
  // FF.
  CReplyRules rules_{0x12345678, -2};
};

TEST_F(ReplyRulesTest, QueryStatusCarriesCountAndStatus) {
  rules_.SetStatusWord(0x00000103);
  // Op 0x0B answers with a count of 104, which is 4 count bytes plus the 100 status bytes. The
  // status that follows begins with the status word, 0x103.
  const Answer a = rules_.AnswerTo(General({0x0B, 0, 0, 0, 0}));
  ASSERT_EQ(a.payload.size(), 104u);
  EXPECT_EQ(U32At(a.payload, 0), 104u);
  EXPECT_EQ(U32At(a.payload, 4), 0x103u);
  EXPECT_EQ(Bytes(a.payload.begin() + 4, a.payload.end()), rules_.Status());
  EXPECT_EQ(a.flag, 0);
}

TEST_F(ReplyRulesTest, IdentityReplyOffsets) {
  // Op 0xEB's 12-byte payload places the two constructor values at frame bytes 10..17. The flag
  // follows at 18 and the checksum at 19.
  const Answer a = rules_.AnswerTo(General({0xEB}));
  const Bytes f = CReplyFrame::Build(a.payload, a.flag, rules_.Status());
  EXPECT_EQ(U32At(f, 0), 12u);
  EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 18), (Bytes{0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(f[18], 0) << "flag";
  EXPECT_EQ(Sum(f, 0, 20), 0);
  EXPECT_EQ(U32At(f, 20), 100u);
}

TEST_F(ReplyRulesTest, RefusalsAndScriptedPayloads) {
  // Refuse(op, flag) answers that op with an empty payload and the flag. It applies only to class
  // 16 requests, as the class 128 case shows. SetPayload replaces even a built-in answer.
  rules_.Refuse(10, 5);
  rules_.SetPayload(239, {9, 9, 9});
  rules_.SetPayload(11, {1});
  struct Case {
    const char* name;
    RequestFrame request;
    Bytes payload;
    uint8_t flag;
  };
  const Case cases[] = {
      {"refused op", General({10, 0, 0, 0, 0}), {}, 5},
      {"scripted op", General({239}), {9, 9, 9}, 0},
      {"scripted beats built-in", General({11, 0, 0, 0, 0}), {1}, 0},
      {"plain op", General({2}), {}, 0},
      {"file class with a refused op byte", RequestFrame{128, {10}}, {}, 0},
      {"empty general payload", General({}), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = rules_.AnswerTo(c.request);
    EXPECT_EQ(a.payload, c.payload);
    EXPECT_EQ(a.flag, c.flag);
  }
  // Refusing with flag 0 behaves like no refusal at all. ClearRefusals and ClearPayloads restore
  // the built-in answers.
  rules_.Refuse(10, 0);
  EXPECT_EQ(rules_.AnswerTo(General({10})).flag, 0);
  rules_.Refuse(10, 7);
  rules_.ClearRefusals();
  EXPECT_EQ(rules_.AnswerTo(General({10})).flag, 0);
  rules_.ClearPayloads();
  EXPECT_EQ(rules_.AnswerTo(General({11, 0, 0, 0, 0})).payload.size(), 104u);
}

TEST_F(ReplyRulesTest, StatusSizes) {
  rules_.SetStatusBytes(Bytes(300, 1));
  EXPECT_EQ(rules_.Status().size(), 300u);
  EXPECT_EQ(U32At(rules_.AnswerTo(General({11, 0, 0, 0, 0})).payload, 0), 304u);
  // 900 status bytes are capped at 600, the limit the test's message gives for one reception.
  rules_.SetStatusBytes(Bytes(900, 1));
  EXPECT_EQ(rules_.Status().size(), 600u) << "a status reply must fit one reception";
  // With no status bytes set, the status falls back to the 4-byte status word in little-endian
  // order.
  rules_.SetStatusBytes({});
  rules_.SetStatusWord(0xA1B2C3D4);
  EXPECT_EQ(rules_.Status(), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
}

}  // namespace
}  // namespace tevo::sim
