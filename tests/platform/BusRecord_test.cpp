/*
 * Checks the bus record framing: a fixed-size header with a message byte, a code and a payload
 * length, then the payload. ParseBusRecord answers kNeedMore, kComplete, kCorrupt or kTooLong for
 * a buffer and a payload limit. CBusRecordReader buffers appended bytes and hands out whole
 * records through Next, Header and Consume, and answers have their own fixed size and parser.
 */
#include "platform/BusRecord.h"

#include <gtest/gtest.h>

#include <vector>

namespace tevo {
namespace {

// Builds a well-formed record with message 0x4A and the payload's size as its length, so tests can
// damage single bytes of it.
std::vector<uint8_t> MakeRecord(uint32_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(kBusRecordHeaderSize);
  WriteBusRecordHeader(out.data(), BusRecordHeader{0x4A, code, uint32_t(payload.size())});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(BusRecord, EveryPrefixOfAGoodRecordNeedsMore) {
  auto rec = MakeRecord(0x10006, {1, 2, 3, 4, 5});
  BusRecordHeader h;
  // Every length from zero to one byte short must ask for more, never report corruption.
  for (size_t n = 0; n < rec.size(); ++n)
    EXPECT_EQ(ParseBusRecord(rec.data(), n, 1024, &h), BusParse::kNeedMore) << "prefix " << n;
  ASSERT_EQ(ParseBusRecord(rec.data(), rec.size(), 1024, &h), BusParse::kComplete);
  EXPECT_EQ(h.message, 0x4Au);
  EXPECT_EQ(h.code, 0x10006u);
  EXPECT_EQ(h.length, 5u);
}

TEST(BusRecord, BadHeaders) {
  struct Case {
    const char* name;
    size_t byteIndex;
    uint8_t value;
    uint32_t maxPayload;
    BusParse expected;
  };
  const Case cases[] = {
      {"first magic byte", 0, 0x00, 1024, BusParse::kCorrupt},
      {"last magic byte", 3, 0x00, 1024, BusParse::kCorrupt},
      {"length above the limit", 13, 0x10, 1024, BusParse::kTooLong},   // 4096 + 4
      {"length at the limit is fine but incomplete", 12, 0x00, 4, BusParse::kNeedMore},
  };
  for (const Case& c : cases) {
    auto rec = MakeRecord(7, {1, 2, 3, 4});
    rec[c.byteIndex] = c.value;
    // Byte 12 becomes 4 and the last payload byte is dropped, so with a limit of 4 the length
    // passes, yet only 3 of its 4 bytes have arrived.
    if (c.byteIndex == 12) rec[12] = 4, rec.pop_back();  // header says 4, 3 arrived
    BusRecordHeader h;
    EXPECT_EQ(ParseBusRecord(rec.data(), rec.size(), c.maxPayload, &h), c.expected) << c.name;
  }
}

TEST(BusRecord, CorruptMagicShowsBeforeTheWholeHeader) {
  const uint8_t junk[] = {'G', 'E'};
  BusRecordHeader h;
  EXPECT_EQ(ParseBusRecord(junk, sizeof junk, 1024, &h), BusParse::kCorrupt);
}

TEST(BusRecord, ReaderHandsOutRecordsInOrderAcrossSplits) {
  auto a = MakeRecord(1, {9, 9});
  auto b = MakeRecord(2, {});
  std::vector<uint8_t> stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  CBusRecordReader reader(1024);
  std::vector<uint32_t> codes;
  for (uint8_t byte : stream) {  // one byte at a time: the worst split
    reader.Append(&byte, 1);
    // Draining after each byte matters: the second record completes only on its last byte, after
    // Consume has dropped the first.
    while (reader.Next() == BusParse::kComplete) {
      codes.push_back(reader.Header().code);
      reader.Consume();
    }
  }
  EXPECT_EQ(codes, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(reader.Buffered(), 0u);
}

TEST(BusRecord, AnswerRoundTrip) {
  uint8_t buf[kBusAnswerSize];
  WriteBusAnswer(buf, BusAnswer{-2, -123456789012});
  BusAnswer a;
  EXPECT_EQ(ParseBusAnswer(buf, sizeof buf - 1, &a), BusParse::kNeedMore);
  ASSERT_EQ(ParseBusAnswer(buf, sizeof buf, &a), BusParse::kComplete);
  EXPECT_EQ(a.status, -2);
  EXPECT_EQ(a.result, -123456789012);
  buf[1] ^= 0xFF;
  EXPECT_EQ(ParseBusAnswer(buf, sizeof buf, &a), BusParse::kCorrupt);
}

}  // namespace
}  // namespace tevo
