// The request framer against frames split and joined at every position, and
// against bytes that are not frames.

#include "sim/RequestFramer.h"

#include <gtest/gtest.h>

#include "tests/sim/LinkPeer.h"

namespace tevo::sim {
namespace {

using test::Bytes;
using test::Concat;
using Result = CRequestFramer::Result;

// Each frame's last byte makes its sum 0 mod 256. For the status query: 0x05+0x01+0x10+0x0B =
// 0x21, and 0x21+0xDF = 0x100. For the probe: 0xFD+0x03. For the empty frame: 0x11+0xEF.
const Bytes kQueryStatus = {0x00, 0x00, 0x00, 0x05, 0x01, 0x10, 0x0B, 0x00, 0x00, 0x00, 0x00, 0xDF};
const Bytes kProbe = {0x00, 0x00, 0x00, 0x01, 0x01, 0x10, 0xEB, 0x03};
const Bytes kEmpty = {0x00, 0x00, 0x00, 0x00, 0x01, 0x10, 0xEF};

Bytes MaxFrame() {
  // 1400 is the largest payload accepted, since 1401 is discarded. The whole frame is 4+1+1+1400+1
  // = 1407 bytes.
  Bytes payload(1400);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  return test::Request(131, payload);
}

// Feeds `pieces` one after another and takes every result.
struct Taken {
  std::vector<RequestFrame> frames;
  size_t discarded = 0;
};
Taken FeedAll(CRequestFramer& framer, const std::vector<Bytes>& pieces) {
  Taken t;
  for (const auto& piece : pieces) {
    framer.Feed(piece.data(), piece.size());
    RequestFrame f;
    // Next is drained after every piece until it needs more. kDiscard results are passed over here
    // and show up only in DiscardedBytes.
    for (Result r; (r = framer.Next(&f)) != Result::kNeedMore;) {
      if (r == Result::kFrame) t.frames.push_back(f);
    }
  }
  t.discarded = framer.DiscardedBytes();
  return t;
}

TEST(RequestFramerTest, ParseTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result result;
    size_t used;
  };
  Bytes badByte4 = kQueryStatus;
  badByte4[4] = 2;
  Bytes badSum = kQueryStatus;
  badSum.back() ^= 0x01;
  const Bytes max = MaxFrame();
  // 1400 is 0x578, so 0x579 is one too many. A nonzero byte 0, 1 or 2 of the length already
  // exceeds the limit and is discarded without waiting for more bytes.
  const Case cases[] = {
      {"status query", kQueryStatus, Result::kFrame, 12},
      {"probe", kProbe, Result::kFrame, 8},
      {"empty payload", kEmpty, Result::kFrame, 7},
      {"largest payload", max, Result::kFrame, 1407},
      {"frame and more", Concat(kProbe, kEmpty), Result::kFrame, 8},
      {"nothing", {}, Result::kNeedMore, 0},
      {"header only", {0x00, 0x00, 0x00, 0x05, 0x01, 0x10}, Result::kNeedMore, 0},
      {"one byte short", Bytes(kQueryStatus.begin(), kQueryStatus.end() - 1), Result::kNeedMore, 0},
      {"lone 0x16", {0x16}, Result::kDiscard, 0},
      {"length byte 1 set", {0x00, 0x01}, Result::kDiscard, 0},
      {"length 0x600..", {0x00, 0x00, 0x06}, Result::kDiscard, 0},
      {"length 1401", {0x00, 0x00, 0x05, 0x79, 0x01, 0x10}, Result::kDiscard, 0},
      {"byte 4 not 1", badByte4, Result::kDiscard, 0},
      {"bad checksum", badSum, Result::kDiscard, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFrame f;
    // 99 is a sentinel: used must be set on every result, to 0 whenever no frame is returned.
    size_t used = 99;
    EXPECT_EQ(CRequestFramer::Parse(c.bytes.data(), c.bytes.size(), &f, &used), c.result);
    EXPECT_EQ(used, c.used);
  }
}

TEST(RequestFramerTest, FrameFieldsAreTaken) {
  RequestFrame f;
  size_t used = 0;
  ASSERT_EQ(CRequestFramer::Parse(kQueryStatus.data(), kQueryStatus.size(), &f, &used), Result::kFrame);
  EXPECT_EQ(f.frameClass, 16);
  EXPECT_EQ(f.payload, (Bytes{0x0B, 0, 0, 0, 0}));
  EXPECT_EQ(f.Op(), 11);

  const Bytes max = MaxFrame();
  ASSERT_EQ(CRequestFramer::Parse(max.data(), max.size(), &f, &used), Result::kFrame);
  EXPECT_EQ(f.frameClass, 131);
  EXPECT_EQ(f.payload, Bytes(max.begin() + 6, max.end() - 1));
  // Op is -1 for any class other than the general class 16.
  EXPECT_EQ(f.Op(), -1);  // not the general class
}

TEST(RequestFramerTest, SplitAtEveryPositionGivesTheSameFrames) {
  const Bytes stream = Concat(Concat(kQueryStatus, kProbe), kEmpty);
  // The cut runs from 0 to the full size, so an empty first piece and an empty second piece are
  // both covered.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    CRequestFramer framer;
    const Taken t = FeedAll(framer, {Bytes(stream.begin(), stream.begin() + cut), Bytes(stream.begin() + cut, stream.end())});
    ASSERT_EQ(t.frames.size(), 3u);
    EXPECT_EQ(t.frames[0].Op(), 11);
    EXPECT_EQ(t.frames[1].Op(), 0xEB);
    EXPECT_TRUE(t.frames[2].payload.empty());
    EXPECT_EQ(t.discarded, 0u);
    // Nothing may be left buffered once the three frames are taken.
    EXPECT_EQ(framer.Buffered(), 0u);
  }
}

TEST(RequestFramerTest, ByteByByteAcrossALargeFrame) {
  const Bytes stream = Concat(Concat(kProbe, MaxFrame()), kQueryStatus);
  std::vector<Bytes> pieces;
  for (uint8_t b : stream) pieces.push_back({b});
  CRequestFramer framer;
  const Taken t = FeedAll(framer, pieces);
  ASSERT_EQ(t.frames.size(), 3u);
  EXPECT_EQ(t.frames[1].payload.size(), 1400u);
  EXPECT_EQ(t.frames[2].Op(), 11);
  EXPECT_EQ(t.discarded, 0u);
}

// Bytes that are not a frame are dropped one at a time, each counted, and the
// next good frame is found.
TEST(RequestFramerTest, ResyncsAfterJunk) {
  // badSum differs from kQueryStatus only in its last byte, 0xE0 instead of 0xDF. badByte4 also
  // has byte 4 set to 0.
  const Bytes badSum = {0x00, 0x00, 0x00, 0x05, 0x01, 0x10, 0x0B, 0x00, 0x00, 0x00, 0x00, 0xE0};
  const Bytes badByte4 = {0x00, 0x00, 0x00, 0x05, 0x00, 0x10, 0x0B, 0x00, 0x00, 0x00, 0x00, 0xE0};
  struct Case {
    const char* name;
    Bytes junk;
  };
  const Case cases[] = {
      {"lone 0x16", {0x16}},
      {"acknowledge bytes", {0x16, 0x16, 0x16}},
      {"bad checksum", badSum},
      {"byte 4 not 1", badByte4},
      {"length 1401", {0x00, 0x00, 0x05, 0x79, 0x01, 0x10, 0xAA}},
      {"zeros", Bytes(5, 0x00)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRequestFramer framer;
    const Taken t = FeedAll(framer, {Concat(Concat(kProbe, c.junk), kQueryStatus)});
    ASSERT_EQ(t.frames.size(), 2u);
    EXPECT_EQ(t.frames[0].Op(), 0xEB);
    EXPECT_EQ(t.frames[1].Op(), 11);
    // The discarded count equals the junk size, so junk is dropped one byte at a time. A frame
    // that fails its checks is not skipped as a whole.
    EXPECT_EQ(t.discarded, c.junk.size());
  }
}

TEST(RequestFramerTest, PartialFrameWaitsAndResetDropsIt) {
  CRequestFramer framer;
  framer.Feed(kQueryStatus.data(), 5);
  RequestFrame f;
  EXPECT_EQ(framer.Next(&f), Result::kNeedMore);
  EXPECT_EQ(framer.Buffered(), 5u);
  // Reset drops the 5 buffered bytes without counting them as discarded. The probe fed next then
  // parses on its own.
  framer.Reset();
  EXPECT_EQ(framer.Buffered(), 0u);
  framer.Feed(kProbe.data(), kProbe.size());
  EXPECT_EQ(framer.Next(&f), Result::kFrame);
  EXPECT_EQ(framer.DiscardedBytes(), 0u);
}

}  // namespace
}  // namespace tevo::sim
