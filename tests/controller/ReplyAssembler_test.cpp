// Assembly of controller replies from the pieces they arrive in.

#include "server/controller/ReplyAssembler.h"
#include "tests/support/TestBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tevo {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kKeepAlive = {0x55, 0x33, 0x77, 0xCC};

// A reply frame made by hand: L, flag, the S written in the status length
// field, the status bytes actually sent, and an optionally bent checksum.
Bytes Reply(int32_t l, uint8_t flag, uint32_t s, size_t statusBytes, bool badSum = false) {
  // The frame is 8 + L bytes: four length bytes low byte first, two zero bytes, the payload from
  // byte 6, the flag at 6 + L and the checksum last; the four-byte S and the status bytes follow
  // outside the checksum. Reply(5, 0, 100, 100) is 13 + 4 + 100 = 117 bytes.
  Bytes r(8 + size_t(l < 0 ? 0 : l));
  const uint32_t ul = uint32_t(l);
  // A negative L is written in two's complement, so -1 reads FF FF FF FF, and no payload bytes are
  // made.
  r[0] = uint8_t(ul), r[1] = uint8_t(ul >> 8), r[2] = uint8_t(ul >> 16), r[3] = uint8_t(ul >> 24);
  for (int32_t i = 0; i < l; ++i) r[6 + size_t(i)] = uint8_t(0x40 + i);
  r[6 + size_t(l < 0 ? 0 : l)] = flag;
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) sum = uint8_t(sum + r[i]);
  // The checksum brings the frame's byte sum to zero modulo 256; badSum leaves it at 1.
  r.back() = uint8_t(-sum + (badSum ? 1 : 0));
  r.push_back(uint8_t(s)), r.push_back(uint8_t(s >> 8)), r.push_back(uint8_t(s >> 16)), r.push_back(uint8_t(s >> 24));
  for (size_t i = 0; i < statusBytes; ++i) r.push_back(uint8_t(0x80 + i));
  return r;
}


class ReplyAssemblerTest : public ::testing::Test {
 protected:
  std::array<uint8_t, 1400> buffer_{};
  CReplyAssembler assembler_{buffer_.data(), buffer_.size()};
};

TEST_F(ReplyAssemblerTest, OneReceptionTable) {
  struct Case {
    const char* name;
    Bytes reception;
    ReplyVerdict verdict;
    size_t used;  // bytes taken
    int32_t length;
    int8_t flag;
    size_t statusLength;
  };
  Bytes truncated = Reply(10, 0, 100, 100);
  truncated.resize(17);  // L + 7: the checksum byte is missing
  Bytes noStatusField = Reply(2, 0, 0, 0);
  noStatusField.resize(noStatusField.size() - 4);  // ends after the checksum
  const Bytes plain = Reply(5, 0, 100, 100);
  // Used sizes follow the builder: the largest is 8 + 700 + 4 + 100 = 812; "status beyond the
  // buffer" needs 700 + 12 + 689 = 1401 bytes, one over the 1400-byte buffer, while 688 fills it
  // exactly. Bad length, bad checksum and too long all take the whole reception.
  const Case cases[] = {
      {"largest payload", Reply(700, 0, 100, 100), ReplyVerdict::kAccepted, 812, 700, 0, 100},
      {"payload above 700", Reply(701, 0, 100, 100), ReplyVerdict::kBadLength, 813, 0, 0, 0},
      {"negative length", Reply(-1, 0, 100, 100), ReplyVerdict::kBadLength, 112, 0, 0, 0},
      {"bad checksum", Reply(5, 0, 100, 100, true), ReplyVerdict::kBadChecksum, 117, 0, 0, 0},
      {"refused", Reply(3, 5, 100, 100), ReplyVerdict::kAccepted, 115, 3, 5, 100},
      {"status of 300", Reply(0, 0, 300, 300), ReplyVerdict::kAccepted, 312, 0, 0, 300},
      {"no status", Reply(0, 0, 0, 0), ReplyVerdict::kAccepted, 12, 0, 0, 0},
      {"status beyond the buffer", Reply(700, 0, 689, 0), ReplyVerdict::kTooLong, 712, 0, 0, 0},
      {"status that just fits", Reply(700, 0, 688, 688), ReplyVerdict::kAccepted, 1400, 700, 0, 688},
      // Not all there yet: more is awaited, nothing is refused.
      {"frame cut before its checksum", truncated, ReplyVerdict::kNeedMore, 17, 0, 0, 0},
      {"no status length field yet", noStatusField, ReplyVerdict::kNeedMore, 10, 0, 0, 0},
      {"status 300 declared, 100 there", Reply(0, 0, 300, 100), ReplyVerdict::kNeedMore, 112, 0, 0, 0},
      {"three bytes", {1, 0, 0}, ReplyVerdict::kNeedMore, 3, 0, 0, 0},
      // Keep-alive marks where a reply would start are skipped; bytes behind
      // a reply are not taken.
      {"keep-alive in front", rig::Join({kKeepAlive, plain}), ReplyVerdict::kAccepted, 4 + plain.size(), 5, 0, 100},
      {"two keep-alives in front", rig::Join({kKeepAlive, kKeepAlive, plain}), ReplyVerdict::kAccepted,
       8 + plain.size(), 5, 0, 100},
      {"keep-alive only", kKeepAlive, ReplyVerdict::kNeedMore, 4, 0, 0, 0},
      {"keep-alive behind", rig::Join({plain, kKeepAlive}), ReplyVerdict::kAccepted, plain.size(), 5, 0, 100},
      {"two replies", rig::Join({plain, Reply(1, 0, 100, 100)}), ReplyVerdict::kAccepted, plain.size(), 5, 0, 100},
  };
  for (const Case& c : cases) {
    // Reset clears what an earlier case held, so each reception is judged alone.
    assembler_.Reset();
    size_t used = 0;
    const ReplyVerdict verdict = assembler_.Feed(c.reception.data(), c.reception.size(), &used);
    EXPECT_EQ(verdict, c.verdict) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
    if (verdict != ReplyVerdict::kAccepted) continue;
    const AcceptedReply& r = assembler_.Reply();
    EXPECT_EQ(r.payloadLength, c.length) << c.name;
    EXPECT_EQ(r.flag, c.flag) << c.name;
    EXPECT_EQ(r.statusLength, c.statusLength) << c.name;
    // Accepted size is L + 12 + S: the 8 + L frame, the four-byte S and S status bytes.
    EXPECT_EQ(r.size, size_t(c.length) + 12 + c.statusLength) << c.name;
    if (c.statusLength > 0) {
      EXPECT_EQ(r.status[0], 0x80) << c.name;
    }
  }
}

// The same reply whatever the cut: at every byte position, and in 64-byte
// packets as a USB device delivers it.
TEST_F(ReplyAssemblerTest, AReplyCutAnywhereIsTheSameReply) {
  // Four keep-alive bytes plus a 17 + 4 + 100 = 121-byte reply make 125 bytes, cut three ways:
  // once at each position, every 64 bytes (pieces of 64 and 61), and after every byte.
  const Bytes whole = rig::Join({kKeepAlive, Reply(9, 0, 100, 100)});
  std::vector<std::vector<size_t>> cuttings;
  for (size_t at = 1; at < whole.size(); ++at) cuttings.push_back({at});
  std::vector<size_t> packets;
  for (size_t at = 64; at < whole.size(); at += 64) packets.push_back(at);
  cuttings.push_back(packets);
  std::vector<size_t> bytewise;
  for (size_t at = 1; at < whole.size(); ++at) bytewise.push_back(at);
  cuttings.push_back(bytewise);

  for (const auto& cuts : cuttings) {
    assembler_.Reset();
    size_t from = 0;
    std::vector<ReplyVerdict> verdicts;
    for (size_t i = 0; i <= cuts.size(); ++i) {
      const size_t to = i < cuts.size() ? cuts[i] : whole.size();
      size_t used = 0;
      verdicts.push_back(assembler_.Feed(whole.data() + from, to - from, &used));
      // Every piece is taken whole, keep-alive included, since nothing follows the reply.
      EXPECT_EQ(used, to - from);
      from = to;
    }
    ASSERT_EQ(verdicts.back(), ReplyVerdict::kAccepted) << "first cut at " << cuts[0];
    for (size_t i = 0; i + 1 < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], ReplyVerdict::kNeedMore);
    const AcceptedReply& r = assembler_.Reply();
    EXPECT_EQ(r.payloadLength, 9);
    EXPECT_EQ(r.statusLength, 100u);
    // The reply lands at the buffer's start without the keep-alive: its 121 bytes.
    EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + 121), Bytes(whole.begin() + 4, whole.end()));
  }
}

TEST_F(ReplyAssemblerTest, ARefusalDropsTheRestOfItsReceptionOnly) {
  const Bytes good = Reply(2, 0, 100, 100);
  const Bytes bad = rig::Join({Reply(2, 0, 100, 100, true), good});
  size_t used = 0;
  // The bad reply and a good one behind it come in one reception; all of it is used and nothing is
  // held, so the good reply goes with the bad one.
  EXPECT_EQ(assembler_.Feed(bad.data(), bad.size(), &used), ReplyVerdict::kBadChecksum);
  EXPECT_EQ(used, bad.size());
  EXPECT_EQ(assembler_.Held(), 0u);
  // The next reception starts a reply of its own.
  EXPECT_EQ(assembler_.Feed(good.data(), good.size(), &used), ReplyVerdict::kAccepted);
}

// The 3 payload bytes move from byte 6 to byte 0; 0x40 and 0x42 are the builder's first and third
// payload bytes.
TEST_F(ReplyAssemblerTest, PayloadMovesToTheFront) {
  Bytes r = Reply(3, 0, 0, 0);
  CReplyAssembler::MovePayloadToFront(r.data(), 3);
  EXPECT_EQ(r[0], 0x40);
  EXPECT_EQ(r[2], 0x42);
}

}  // namespace
}  // namespace tevo
