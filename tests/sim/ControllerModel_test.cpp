// The simulated controller's answers without a link: file requests against
// the store, the download's chunks and checksum, parameters, ReadFileData,
// and the DNC work's status bits and stream record.

#include "sim/ControllerModel.h"

#include <gtest/gtest.h>

#include <bit>
#include <numeric>

#include "tests/sim/LinkPeer.h"

namespace tevo::sim {
namespace {

using test::Bytes;
using test::Concat;
using test::U32At;

// Packs a value low byte first: 2500 (0x9C4) gives {0xC4, 0x09, 0, 0}.
Bytes Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Bytes that count up from `start` and wrap past 255, because iota steps a uint8_t: Pattern(300,
// 0xF0) runs 0xF0..0xFF, then 0x00 onward.
Bytes Pattern(size_t n, uint8_t start = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), start);
  return b;
}
// Adds the bytes in a uint32_t, so the sum does not wrap at 8 bits; the download's Sum and the DNC
// record's sum are checked against it.
uint32_t ByteSum(const Bytes& b) { return std::accumulate(b.begin(), b.end(), uint32_t{0}); }

class ControllerModelTest : public testing::Test {
 protected:
  // Every request goes through Handle with the LAN chunk size; the result carries the answer's
  // flag and payload, the status trailer and the startUpload mark.
  HandledRequest Ask(uint8_t frameClass, const Bytes& payload) {
    return model_.Handle(RequestFrame{frameClass, payload}, kLanChunkSize);
  }
  // Class 16 frames carry an op code in their first payload byte (1 starts a work, 2 stops it, 11
  // queries status, 33 and 36 are DNC data and header).
  HandledRequest General(const Bytes& payload) { return Ask(16, payload); }
  // Each call takes the next status, so it also uses up one reply of a not-ready period.
  uint32_t StatusWord() { return U32At(model_.NextStatus(), 0); }

  // Create, data in one piece, checksum, close: the flag of the close.
  uint8_t Download(const std::string& name, const Bytes& data, uint32_t checksum, uint8_t type) {
    // Class 128 creates the file from an 11-character name and a length; a refusal here fails the
    // test before any data is fed.
    EXPECT_EQ(Ask(128, Concat(Text(name), Le(uint32_t(data.size())))).answer.flag, 0);
    size_t at = 0;
    while (at < data.size()) {
      bool chunkDone = false;
      // Feed may take less than it is offered because it stops at chunk borders, so the loop
      // offers the rest again; the check that it took something keeps the loop from spinning.
      const size_t used = model_.Download().Feed(data.data() + at, data.size() - at, &chunkDone);
      EXPECT_GT(used, 0u);
      at += used;
    }
    EXPECT_FALSE(model_.Download().ExpectsData());
    // The checksum (class 133) must come before the close (class 130, type and index 1), whose
    // flag is returned.
    EXPECT_EQ(Ask(133, Le(checksum)).answer.flag, 0);
    return Ask(130, {type, 1}).answer.flag;
  }

  CControllerModel model_{1, 1};
};

// Fed as 700, 700 and 1100: the second piece is taken as 324 (reaching 1024, chunk done) and then
// 376; the third as 648 (reaching 2048) and then 452 (reaching 2500, the end).
TEST_F(ControllerModelTest, DownloadChunksEndWhereverTheBytesAreSplit) {
  const Bytes data = Pattern(2500, 3);
  ASSERT_EQ(Ask(128, Concat(Text("PART1   WKF"), Le(2500))).answer.flag, 0);
  ASSERT_TRUE(model_.Download().ExpectsData());
  // Pieces that cross the chunk borders: each call stops at a border.
  std::vector<size_t> doneAt;
  size_t at = 0;
  for (size_t piece : {700u, 700u, 1100u}) {
    size_t left = piece;
    while (left > 0) {
      bool chunkDone = false;
      const size_t used = model_.Download().Feed(data.data() + at, left, &chunkDone);
      at += used;
      left -= used;
      if (chunkDone) doneAt.push_back(at);
    }
  }
  EXPECT_EQ(doneAt, (std::vector<size_t>{1024, 2048, 2500}));
  // Set to true beforehand so the check shows that Feed clears it when it takes nothing.
  bool chunkDone = true;
  EXPECT_EQ(model_.Download().Feed(data.data(), 1, &chunkDone), 0u) << "no byte past the length";
  EXPECT_FALSE(chunkDone);
  EXPECT_EQ(model_.Download().Sum(), ByteSum(data));
}

TEST_F(ControllerModelTest, CloseKeepsTheFileOnlyWithTheRightChecksum) {
  const Bytes data = Pattern(300, 0xF0);
  struct Case {
    const char* name;
    uint32_t checksum;
    uint8_t type;
    uint8_t flag;
    size_t stored;
  };
  // Only a checksum equal to the byte sum and a type within range keep the file; either refusal
  // leaves type 2 empty.
  const Case cases[] = {
      {"right", ByteSum(data), 2, 0, 1},
      {"off by one", ByteSum(data) + 1, 2, kRefusedFlag, 0},
      {"type out of range", ByteSum(data), 10, kRefusedFlag, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model_.Store().Clear();
    EXPECT_EQ(Download("PART1   WKF", data, c.checksum, c.type), c.flag);
    EXPECT_EQ(model_.Store().Count(2), c.stored);
    // Each close, kept or refused, leaves no file open, so a second close is refused.
    EXPECT_EQ(Ask(130, {2, 1}).answer.flag, kRefusedFlag) << "nothing left open to close";
  }
  EXPECT_EQ(model_.Store().Find(2, 1), nullptr);
}

TEST_F(ControllerModelTest, CloseWithoutAChecksumOrAnOpenFileIsRefused) {
  ASSERT_EQ(Ask(128, Concat(Text("EMPTY   WKF"), Le(0))).answer.flag, 0);
  EXPECT_FALSE(model_.Download().ExpectsData()) << "length 0: no data";
  // A zero-length create expects no data but still wants a checksum before the close.
  EXPECT_EQ(Ask(130, {2, 1}).answer.flag, kRefusedFlag) << "no checksum came";
  // The refused close dropped the open file, so this one has nothing to close.
  EXPECT_EQ(Ask(130, {2, 2}).answer.flag, kRefusedFlag) << "dropped by the refused close";

  // A length-0 file closes at once with checksum 0.
  EXPECT_EQ(Download("EMPTY   WKF", {}, 0, 2), 0);
  ASSERT_EQ(model_.Store().Count(2), 1u);
  EXPECT_TRUE(model_.Store().Find(2, 1)->data.empty());

  // A create too short to carry its length opens nothing.
  EXPECT_EQ(Ask(128, Text("SHORT   WKF")).answer.flag, kRefusedFlag);
  EXPECT_FALSE(model_.Download().ExpectsData());
}

TEST_F(ControllerModelTest, FileRequestsAgainstTheStore) {
  ASSERT_TRUE(model_.Store().Put(2, {"A       WKF", Pattern(10)}));
  ASSERT_TRUE(model_.Store().Put(2, {"B       WKF", Pattern(70000)}));
  ASSERT_TRUE(model_.Store().Put(0, {"PLC     PRG", Pattern(5)}));
  struct Case {
    const char* name;
    uint8_t frameClass;
    Bytes payload;
    uint8_t flag;
    Bytes reply;
  };
  // A count reply is a 4-byte size, then the count with its low byte last; open indexes run from 1
  // and answer with the name and the little-endian size; delete takes type and index.
  const Case cases[] = {
      {"count", 137, {2}, 0, Concat(Le(4), {0, 0, 0, 2})},
      {"count of an empty type", 137, {9}, 0, Concat(Le(4), {0, 0, 0, 0})},
      {"count of type 10", 137, {10}, kRefusedFlag, {}},
      {"count without a type", 137, {}, kRefusedFlag, {}},
      {"open 1", 131, {2, 1}, 0, Concat(Text("A       WKF"), Le(10))},
      {"open 2", 131, {2, 2}, 0, Concat(Text("B       WKF"), Le(70000))},
      {"open index 0", 131, {2, 0}, kRefusedFlag, {}},
      {"open past the last", 131, {2, 3}, kRefusedFlag, {}},
      {"open short request", 131, {2}, kRefusedFlag, {}},
      {"delete missing", 135, {0, 2}, kRefusedFlag, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = Ask(c.frameClass, c.payload);
    EXPECT_EQ(h.answer.flag, c.flag);
    EXPECT_EQ(h.answer.payload, c.reply);
  }
  // Deleting index 1 moves the next file up.
  EXPECT_EQ(Ask(135, {2, 1}).answer.flag, 0);
  EXPECT_EQ(Ask(131, {2, 1}).answer.payload, Concat(Text("B       WKF"), Le(70000)));
  // Class 136 empties one type and leaves the others alone; an empty type or type 10 behaves as
  // the last two checks show.
  EXPECT_EQ(Ask(136, {2}).answer.flag, 0);
  EXPECT_EQ(model_.Store().Count(2), 0u);
  EXPECT_EQ(model_.Store().Count(0), 1u) << "other types untouched";
  EXPECT_EQ(Ask(136, {2}).answer.flag, 0) << "an empty type is fine";
  EXPECT_EQ(Ask(136, {10}).answer.flag, kRefusedFlag);
}

TEST_F(ControllerModelTest, SameNameReplacesInPlaceAndATypeHoldsAtMost255) {
  ASSERT_TRUE(model_.Store().Put(1, {"X       CFG", {1}}));
  ASSERT_TRUE(model_.Store().Put(1, {"Y       CFG", {2}}));
  // Downloading an existing name replaces its data at the same index (checksum 14 = 7 + 7), so the
  // count stays 2.
  EXPECT_EQ(Download("X       CFG", {7, 7}, 14, 1), 0);
  ASSERT_EQ(model_.Store().Count(1), 2u);
  EXPECT_EQ(model_.Store().Find(1, 1)->data, (Bytes{7, 7}));
  // 253 more files bring type 1 to 255, so a new name is refused while the count byte reads 255.
  for (int i = 2; i < 255; ++i) ASSERT_TRUE(model_.Store().Put(1, {CFileStore::FitName(std::to_string(i)), {}}));
  EXPECT_EQ(Download("FULL    CFG", {1}, 1, 1), kRefusedFlag);
  EXPECT_EQ(Ask(137, {1}).answer.payload[7], 255);
}

TEST_F(ControllerModelTest, UploadBeginGivesTheSizeAndStartNeedsIt) {
  ASSERT_TRUE(model_.Store().Put(5, {"LOGO    BIN", Pattern(1100)}));
  // Op 28 is refused until an op 27 begin (type, index) has named an existing file.
  EXPECT_FALSE(General({28}).startUpload);
  EXPECT_EQ(General({28}).answer.flag, kRefusedFlag) << "no begin before";
  EXPECT_EQ(General({27, 5, 2}).answer.flag, kRefusedFlag) << "no file 2";
  const auto begin = General({27, 5, 1});
  EXPECT_EQ(begin.answer.flag, 0);
  EXPECT_EQ(begin.answer.payload, Concat(Le(4), Le(1100)));
  const auto start = General({28});
  EXPECT_EQ(start.answer.flag, 0);
  EXPECT_TRUE(start.startUpload);
  std::vector<size_t> blocks;
  // NextBlock gives one block and then nothing until Acknowledge; 1100 bytes come as 512, 512 and
  // 76.
  for (auto b = model_.Upload().NextBlock(); !b.empty(); b = model_.Upload().NextBlock()) {
    blocks.push_back(b.size());
    EXPECT_TRUE(model_.Upload().NextBlock().empty()) << "nothing more before the acknowledgement";
    model_.Upload().Acknowledge();
  }
  EXPECT_EQ(blocks, (std::vector<size_t>{512, 512, 76}));
  // The start used up the begin.
  EXPECT_EQ(General({28}).answer.flag, kRefusedFlag) << "a begin serves one start";
}

TEST_F(ControllerModelTest, ReadFileDataWithinTheFile) {
  const Bytes data = Pattern(1000, 1);
  ASSERT_TRUE(model_.Store().Put(2, {"A       WKF", data}));
  struct Case {
    const char* name;
    Bytes request;  // after the op code
    size_t offset;
    size_t count;
  };
  // Requests are type, index, offset and count, the last two little-endian; the count is cut at
  // the end of the file (990 + 50 gives 10) and at 696 bytes per reply.
  const Case cases[] = {
      {"middle", Concat({2, 1}, Concat(Le(100), Le(50))), 100, 50},
      {"up to the end", Concat({2, 1}, Concat(Le(990), Le(50))), 990, 10},
      {"at the end", Concat({2, 1}, Concat(Le(1000), Le(50))), 0, 0},
      {"more than a reply holds", Concat({2, 1}, Concat(Le(0), Le(900))), 0, 696},
      {"no such file", Concat({2, 2}, Concat(Le(0), Le(50))), 0, 0},
      {"short request", {2, 1, 0}, 0, 0},
  };
  // Even a missing file or a short request is answered with flag 0 and a count of zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = General(Concat({38}, c.request));
    EXPECT_EQ(h.answer.flag, 0);
    ASSERT_EQ(h.answer.payload.size(), 4 + c.count);
    EXPECT_EQ(U32At(h.answer.payload, 0), c.count);
    EXPECT_EQ(Bytes(h.answer.payload.begin() + 4, h.answer.payload.end()),
              Bytes(data.begin() + c.offset, data.begin() + c.offset + c.count));
  }
}

TEST_F(ControllerModelTest, ParametersRoundTrip) {
  // A set (op 29) is a little-endian value followed by a NUL-terminated name; a get (op 31)
  // answers with the value.
  const Bytes setFeed = Concat({29}, Concat(Le(0x45FA0000), Concat(Text("fMaxFeedSpeed"), {0})));
  EXPECT_EQ(General(Concat({29}, Concat(Le(std::bit_cast<uint32_t>(-2.5f)), Concat(Text("myParam"), {0}))))
                .answer.flag,
            0);
  EXPECT_EQ(General(Concat({31}, Concat(Text("myParam"), {0}))).answer.payload, Le(std::bit_cast<uint32_t>(-2.5f)));
  EXPECT_EQ(General(Concat({31}, Concat(Text("fMaxAccelSpeed"), {0}))).answer.payload, Le(0x469C4000))
      << "a starting value";
  struct Case {
    const char* name;
    Bytes payload;
  };
  const Case refused[] = {
      {"get unknown", Concat({31}, Concat(Text("nosuch"), {0}))},
      {"get without terminator", Concat({31}, Text("myParam"))},
      {"set without terminator", Concat({29}, Concat(Le(0), Text("x")))},
      {"set too short for the value", {29, 0, 0}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(General(c.payload).answer.flag, kRefusedFlag);
  }
  // A refused set stores nothing.
  EXPECT_EQ(model_.Params().All().count("x"), 0u);
  // Clear drops set values as well, so the get is refused until the set that follows.
  model_.Params().Clear();
  EXPECT_EQ(General(Concat({31}, Concat(Text("myParam"), {0}))).answer.flag, kRefusedFlag);
  EXPECT_EQ(General(setFeed).answer.flag, 0);
  EXPECT_EQ(model_.Params().Get("fMaxFeedSpeed"), 0x45FA0000u);
}

TEST_F(ControllerModelTest, RefusalActsOnNothingAndAScriptStillActs) {
  // A refused create answers with the chosen flag and opens no download.
  model_.Rules().RefuseClass(128, 3);
  EXPECT_EQ(Ask(128, Concat(Text("PART1   WKF"), Le(10))).answer.flag, 3);
  EXPECT_FALSE(model_.Download().ExpectsData());
  model_.Rules().Refuse(1, 4);
  // A refused work start leaves the DNC work inactive.
  EXPECT_EQ(General(Concat({1}, Le(4))).answer.flag, 4);
  EXPECT_FALSE(model_.Dnc().Work().active);
  model_.Rules().ClearRefusals();

  // A scripted payload replaces only the answer; the parameter is stored as usual.
  model_.Rules().SetPayload(29, {9});
  const auto h = General(Concat({29}, Concat(Le(1), Concat(Text("scripted"), {0}))));
  EXPECT_EQ(h.answer.payload, Bytes{9});
  EXPECT_EQ(model_.Params().Get("scripted"), 1u) << "stored all the same";
}

TEST_F(ControllerModelTest, FixedAnswersAreSettable) {
  // Op 239 answers with a size of 8 and two words; op 35 answers with a size of 80 and one word
  // per error code.
  EXPECT_EQ(General({239}).answer.payload, Concat(Le(8), Concat(Le(0x01000000), Le(1))));
  model_.Rules().SetBoardVersion(0xA, 0xB);
  EXPECT_EQ(General({239}).answer.payload, Concat(Le(8), Concat(Le(0xA), Le(0xB))));
  std::array<uint32_t, kErrorCodeCount> codes{};
  for (uint32_t i = 0; i < codes.size(); ++i) codes[i] = 100 + i;
  model_.Rules().SetErrorCodes(codes);
  const Bytes reply = General({35}).answer.payload;
  ASSERT_EQ(reply.size(), 84u);
  EXPECT_EQ(U32At(reply, 0), 80u);
  for (uint32_t i = 0; i < codes.size(); ++i) EXPECT_EQ(U32At(reply, 4 + 4 * i), 100 + i) << i;
}

TEST_F(ControllerModelTest, DncWorkStatusBitsAndRecord) {
  // Starting in mode 1 adds no DNC bits; mode 4 adds 0x103 on top of the status word.
  model_.Rules().SetStatusWord(0x10000);  // a bit of the record's own that stays
  EXPECT_EQ(StatusWord(), 0x10000u);
  EXPECT_EQ(U32At(General(Concat({1}, Le(1))).status, 0), 0x10000u) << "plain work: no DNC bits";

  const auto start = General(Concat({1}, Le(4)));
  EXPECT_EQ(U32At(start.status, 0), 0x10103u) << "the start's own reply shows the work";
  const auto query = General({11, 0, 0, 0, 0});
  EXPECT_EQ(U32At(query.answer.payload, 4), 0x10103u) << "QueryStatus reports what the trailer carries";
  EXPECT_EQ(U32At(query.status, 0), 0x10103u);

  EXPECT_EQ(General(Concat({36}, Text("PART1   DNC"))).answer.flag, 0);
  const Bytes first = Pattern(512, 1), second = Pattern(100, 9);
  // A data request is op 33, a little-endian size, a last-chunk byte, then the bytes.
  EXPECT_EQ(General(Concat(Concat({33}, Le(512)), Concat({0}, first))).answer.flag, 0);
  EXPECT_EQ(StatusWord(), 0x10103u);
  const auto last = General(Concat(Concat({33}, Le(100)), Concat({1}, second)));
  EXPECT_EQ(U32At(last.status, 0), 0x10003u) << "after the last chunk 0x100 is clear";

  const DncRecord r = model_.Dnc().Snapshot();
  EXPECT_EQ(r.name, "PART1   DNC");
  EXPECT_EQ(r.bytes, Concat(first, second));
  EXPECT_EQ(r.length, 612u);
  EXPECT_EQ(r.sum, ByteSum(r.bytes));
  EXPECT_EQ(r.chunks, 2u);
  EXPECT_TRUE(r.lastChunk);

  // Stop (op 2) ends the work and drops the DNC bits.
  EXPECT_EQ(General({2}).answer.flag, 0);
  EXPECT_EQ(StatusWord(), 0x10000u) << "stop: the record's word again";
  EXPECT_FALSE(model_.Dnc().Work().active);
}

TEST_F(ControllerModelTest, DncMalformedRequestsAreRefusedAndNotRecorded) {
  // Mode 6 starts a DNC work just as mode 4 does; it stays active, so each malformed request below
  // meets a running work.
  General(Concat({1}, Le(6)));
  EXPECT_EQ(model_.Dnc().Work().mode, 6u) << "work while downloading streams the same way";
  const struct {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"header short of its name", Concat({36}, Text("PART1"))},
      {"size beyond the data", Concat(Concat({33}, Le(10)), Concat({0}, Pattern(9)))},
      {"no last flag", Concat({33}, Le(0))},
      {"start without a mode", {1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(General(c.payload).answer.flag, kRefusedFlag);
  }
  EXPECT_EQ(model_.Dnc().Snapshot().length, 0u);
  EXPECT_EQ(model_.Dnc().Snapshot().headers, 0u);
  // The refusals leave the work still asking for data.
  EXPECT_TRUE(model_.Dnc().Work().wantsData);
}

TEST_F(ControllerModelTest, NotReadyPeriodStartsAfterTheChosenChunk) {
  // Not ready for 2 replies, starting with the reply to chunk 1; -1 keeps it not ready for good,
  // and 0 turns it off.
  model_.Dnc().SetNotReady(2, 1);
  EXPECT_EQ(StatusWord(), 0u) << "no work: nothing counts";
  General(Concat({1}, Le(4)));
  EXPECT_EQ(StatusWord(), 0x103u);
  // Last-chunk flag 0, then one data byte, 0x55.
  const auto chunk = General(Concat(Concat({33}, Le(1)), {0, 0x55}));
  EXPECT_EQ(U32At(chunk.status, 0), 0x100u) << "the reply to that chunk is the first not ready";
  EXPECT_EQ(StatusWord(), 0x100u);
  EXPECT_EQ(StatusWord(), 0x103u) << "two replies, then ready again";
  model_.Dnc().SetNotReady(-1, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StatusWord(), 0x100u);
  model_.Dnc().SetNotReady(0, 0);
  EXPECT_EQ(StatusWord(), 0x103u);
}

TEST_F(ControllerModelTest, SummaryKeepsLengthSumHeadAndTail) {
  // Without keep-all only the length, the sum and the first and last kSummaryBytes are kept; chunk
  // 39 is marked last.
  model_.Dnc().SetKeepAll(false);
  General(Concat({36}, Text("BIG     DNC")));
  Bytes all;
  for (int i = 0; i < 40; ++i) {
    const Bytes chunk = Pattern(512, uint8_t(i * 13));
    all.insert(all.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(General(Concat(Concat({33}, Le(512)), Concat({uint8_t(i == 39)}, chunk))).answer.flag, 0);
  }
  const DncRecord r = model_.Dnc().Snapshot();
  EXPECT_FALSE(r.keptAll);
  EXPECT_EQ(r.length, all.size());
  EXPECT_EQ(r.sum, ByteSum(all));
  EXPECT_EQ(r.bytes, Bytes(all.begin(), all.begin() + CDncReceiver::kSummaryBytes));
  EXPECT_EQ(r.tail, Bytes(all.end() - CDncReceiver::kSummaryBytes, all.end()));
}

}  // namespace
}  // namespace tevo::sim
