// File transfer, parameters and DNC streaming through the simulator's links,
// against a server end written here: a download acknowledged chunk by chunk
// however the bytes are split, the checksum at close, an upload paced by
// 0x16, the file list, and a DNC stream recorded byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <memory>
#include <numeric>
#include <thread>

#include "sim/ControllerSim.h"
#include "tests/sim/LinkPeer.h"

namespace tevo::sim {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Four bytes, least significant first.
Bytes Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// No bounds check: callers keep from + n within b.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}
// Bytes that differ from chunk to chunk, so a chunk out of place shows.
Bytes Pattern(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  // i * 31 repeats every 256 bytes, and adding i >> 8 shifts each 256-byte stretch by one more.
  // Chunks of equal length at different offsets therefore differ, and seed gives each file its own
  // bytes.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return b;
}
// Unsigned 32-bit sum that wraps; the checksum request sends it.
uint32_t ByteSum(const Bytes& b) { return std::accumulate(b.begin(), b.end(), uint32_t{0}); }

const Bytes kQueryStatus = General({0x0B, 0, 0, 0, 0});
// Classes used by file transfer: 128 creates a file from its 11-byte name followed by its length,
// 133 gives the checksum, and 130 closes with the file type and a 1.
Bytes Create(const std::string& name, uint32_t length) { return Request(128, Concat(Text(name), Le(length))); }
Bytes Checksum(uint32_t sum) { return Request(133, Le(sum)); }
Bytes Close(uint8_t type) { return Request(130, {type, 1}); }
// Op 33 carries the chunk length, a last-chunk byte, then the bytes.
Bytes DncData(const Bytes& chunk, bool last) {
  return General(Concat(Concat({33}, Le(uint32_t(chunk.size()))), Concat({uint8_t(last)}, chunk)));
}

// The server's end of a LAN link to a simulator.
class ControllerSimTransferTest : public testing::Test {
 protected:
  // Every test starts on a connected link with the identification already read.
  void SetUp() override { Connect(); }
  ~ControllerSimTransferTest() override {
    sim_.Stop();
    if (peer_ >= 0) close(peer_);
  }

  // Also called mid-test to reconnect the same simulator: the old socket is closed and a new
  // reader wraps the new one.
  void Connect() {
    ASSERT_TRUE(sim_.StartLan("127.0.0.1", listener_.port())) << sim_.LastError();
    if (peer_ >= 0) close(peer_);
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
    reader_ = std::make_unique<CPeerReader>(peer_);
    ASSERT_EQ(reader_->Raw(30).size(), 30u) << "identification";
  }

  // Sends `request` and takes its reply.
  std::optional<Reply> Ask(const Bytes& request) {
    EXPECT_TRUE(WriteAll(peer_, request));
    return reader_->NextReply();
  }
  // 0xEE is returned when no reply came, and the expectation has already failed.
  uint8_t FlagOf(const Bytes& request) {
    const auto r = Ask(request);
    EXPECT_TRUE(r);
    return r ? r->flag : 0xEE;
  }
  // The status word is the second word of the status query's payload. 0xDEADBEEF comes back when
  // no reply came.
  uint32_t StatusWord() {
    const auto r = Ask(kQueryStatus);
    EXPECT_TRUE(r);
    return r ? U32At(r->payload, 4) : 0xDEADBEEF;
  }

  // A download as the server runs it: create, chunks each awaiting any
  // reply, checksum, close; the close's flag.
  uint8_t Download(const std::string& name, const Bytes& data, uint8_t type, size_t chunk = 1024) {
    EXPECT_EQ(FlagOf(Create(name, uint32_t(data.size()))), 0);
    // Empty data sends no chunks. The last chunk is whatever is left, as in 2500 = 1024 + 1024 +
    // 452.
    for (size_t at = 0; at < data.size(); at += chunk) {
      EXPECT_TRUE(Ask(Slice(data, at, std::min(chunk, data.size() - at)))) << "ack of the chunk at " << at;
    }
    EXPECT_EQ(FlagOf(Checksum(ByteSum(data))), 0);
    return FlagOf(Close(type));
  }

  CLoopbackListener listener_;
  CControllerSim sim_{{0x11223344, 1, 0, false}};
  int peer_ = -1;
  std::unique_ptr<CPeerReader> reader_;
};

TEST_F(ControllerSimTransferTest, DownloadAcknowledgesEachWholeChunkThenClosesWithTheChecksum) {
  // On LAN these 2500 bytes are acknowledged after 1024, after 2048, and after the last 452.
  const Bytes data = Pattern(2500);
  // The create and the first data bytes in one write: those bytes are data.
  ASSERT_TRUE(WriteAll(peer_, Concat(Create("PART1   WKF", 2500), Slice(data, 0, 600))));
  const auto created = reader_->NextReply();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->flag, 0);
  // Only 600 of the first 1024 bytes have come, so there is no acknowledgement yet.
  EXPECT_TRUE(reader_->Silent(100)) << "no acknowledgement before the chunk is whole";
  ASSERT_TRUE(WriteAll(peer_, Slice(data, 600, 424)));
  const auto first = reader_->NextReply();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->payload.empty());
  EXPECT_EQ(first->flag, 0);
  EXPECT_EQ(first->status.size(), 100u) << "the status trailer";
  // The second chunk in three small writes, the last one alone.
  const std::pair<size_t, size_t> pieces[] = {{1024, 276}, {1300, 400}, {1700, 348}};
  for (const auto& [at, size] : pieces) {
    EXPECT_TRUE(reader_->Silent(30));
    ASSERT_TRUE(WriteAll(peer_, Slice(data, at, size)));
  }
  ASSERT_TRUE(reader_->NextReply());
  // The last 452 bytes reach the announced length, so they are acknowledged although they fall
  // short of 1024.
  EXPECT_TRUE(Ask(Slice(data, 2048, 452)));
  EXPECT_EQ(sim_.Transfers().chunkAcks, 3u);

  EXPECT_EQ(FlagOf(Checksum(ByteSum(data))), 0);
  EXPECT_EQ(FlagOf(Close(2)), 0);
  const auto files = sim_.Files(2);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "PART1   WKF");
  EXPECT_EQ(files[0].data, data);
  // Data bytes are not frames: only create, checksum and close were recorded.
  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].frameClass, 128);
  EXPECT_EQ(requests[1].frameClass, 133);
  EXPECT_EQ(requests[2].frameClass, 130);
  EXPECT_EQ(sim_.DiscardedBytes(), 0u);
}

TEST_F(ControllerSimTransferTest, WrongChecksumIsRefusedAndTheFileDropped) {
  const Bytes data = Pattern(1500);
  EXPECT_EQ(FlagOf(Create("PART1   WKF", 1500)), 0);
  EXPECT_TRUE(Ask(Slice(data, 0, 1024)));
  EXPECT_TRUE(Ask(Slice(data, 1024, 476)));
  // The mismatch shows only at the close, which is refused and drops the file.
  EXPECT_EQ(FlagOf(Checksum(ByteSum(data) ^ 0x100)), 0) << "the checksum itself is taken";
  EXPECT_NE(FlagOf(Close(2)), 0);
  EXPECT_TRUE(sim_.Files(2).empty());
  EXPECT_NE(FlagOf(Close(2)), 0) << "nothing left to close";
  EXPECT_EQ(StatusWord(), 0u) << "frames again after the refused close";
}

TEST_F(ControllerSimTransferTest, EmptyFileIsCreatedAndClosedAtOnce) {
  // With no data the create is followed at once by the checksum 0 and the close, and no chunk is
  // acknowledged.
  EXPECT_EQ(Download("EMPTY   TQF", {}, 4), 0);
  ASSERT_EQ(sim_.Files(4).size(), 1u);
  EXPECT_TRUE(sim_.Files(4)[0].data.empty());
  EXPECT_EQ(sim_.Transfers().chunkAcks, 0u);
}

TEST_F(ControllerSimTransferTest, UploadSendsEachBlockAfterTheAcknowledgementOfTheOneBefore) {
  const Bytes data = Pattern(1100, 5);
  ASSERT_TRUE(sim_.PutFile(5, "LOGO    BIN", data));
  // Op 27 with file type 5 and index 1 begins the upload, and the reply's second word is the file
  // length.
  const auto begin = Ask(General({27, 5, 1}));
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->flag, 0);
  EXPECT_EQ(U32At(begin->payload, 4), 1100u);
  // Op 28 starts the flow of blocks.
  const auto start = Ask(General({28}));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->flag, 0);
  size_t at = 0;
  // 1100 bytes go out as blocks of 512, 512 and 76, each one only after a 0x16 for the block
  // before.
  for (size_t size : {512u, 512u, 76u}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(reader_->Raw(size), Slice(data, at, size));
    EXPECT_TRUE(reader_->Silent(80)) << "nothing more before the 0x16";
    ASSERT_TRUE(WriteAll(peer_, {0x16}));
    at += size;
  }
  // The simulator takes the last 0x16 in its own time, so the test waits for the count.
  EXPECT_TRUE(sim_.WaitForUploadAcks(3, 2000));
  EXPECT_TRUE(reader_->Silent(80));
  const TransferCounts counts = sim_.Transfers();
  EXPECT_EQ(counts.uploadBlocks, 3u);
  EXPECT_EQ(counts.uploadAcks, 3u);
  EXPECT_EQ(sim_.DiscardedBytes(), 0u) << "the 0x16 bytes were acknowledgements, not junk";
  EXPECT_EQ(StatusWord(), 0u) << "frames again after the upload";
  EXPECT_EQ(sim_.DiscardedBytes(), 0u);
  // With no block outstanding, a 0x16 is not an acknowledgement and is counted as discarded.
  ASSERT_TRUE(WriteAll(peer_, {0x16}));
  EXPECT_EQ(StatusWord(), 0u);
  EXPECT_EQ(sim_.DiscardedBytes(), 1u) << "a 0x16 with no block out is junk";
}

TEST_F(ControllerSimTransferTest, UploadRefusalsAndAStall) {
  ASSERT_TRUE(sim_.PutFile(2, "JOB.WKF", Pattern(1000)));
  // PutFile pads the 7-character name with four spaces to 11 bytes.
  EXPECT_EQ(sim_.Files(2)[0].name, "JOB.WKF    ") << "padded to 11 bytes";
  // Index 2 does not exist, and op 28 without an accepted begin is refused too.
  EXPECT_NE(FlagOf(General({27, 2, 2})), 0) << "no second file";
  EXPECT_NE(FlagOf(General({28})), 0) << "no begin accepted";

  // The upload stops after one block, so nothing follows the first 0x16.
  sim_.StallUploadAfter(1);
  EXPECT_EQ(FlagOf(General({27, 2, 1})), 0);
  EXPECT_EQ(FlagOf(General({28})), 0);
  EXPECT_EQ(reader_->Raw(512).size(), 512u);
  ASSERT_TRUE(WriteAll(peer_, {0x16}));
  EXPECT_TRUE(sim_.WaitForUploadAcks(1, 2000));
  EXPECT_TRUE(reader_->Silent(150)) << "stalled after one block";
  EXPECT_EQ(sim_.Transfers().uploadBlocks, 1u);
}

TEST_F(ControllerSimTransferTest, ListOpenAndDelete) {
  // Two type-2 files of 10 and 2100 bytes; the indices below count from 1 in the order the files
  // were made.
  EXPECT_EQ(Download("A       WKF", Pattern(10, 1), 2), 0);
  EXPECT_EQ(Download("B       WKF", Pattern(2100, 2), 2), 0);
  // Class 137 with type 2 gives the count, which shows in payload byte 7 with byte 6 zero.
  const auto count = Ask(Request(137, {2}));
  ASSERT_TRUE(count);
  ASSERT_GE(count->payload.size(), 8u);
  EXPECT_EQ(count->payload[6], 0);
  EXPECT_EQ(count->payload[7], 2);
  // Class 131 with a type and an index opens a file: index 2 returns the second file's name and
  // length.
  const auto open = Ask(Request(131, {2, 2}));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->payload, Concat(Text("B       WKF"), Le(2100)));
  EXPECT_NE(FlagOf(Request(131, {2, 3})), 0);
  // Index 3 is out of range for both open (131) and delete (135). Deleting index 1 moves B to
  // index 1.
  EXPECT_NE(FlagOf(Request(135, {2, 3})), 0);
  EXPECT_EQ(FlagOf(Request(135, {2, 1})), 0);
  EXPECT_EQ(Ask(Request(137, {2}))->payload[7], 1);
  EXPECT_EQ(Ask(Request(131, {2, 1}))->payload, Concat(Text("B       WKF"), Le(2100)));
  // Class 136 with type 2 removes every file of that type.
  EXPECT_EQ(FlagOf(Request(136, {2})), 0);
  EXPECT_TRUE(sim_.Files(2).empty());
}

TEST_F(ControllerSimTransferTest, ParameterRoundTrip) {
  // Parameter names are sent with a terminating zero byte.
  const Bytes name = Concat(Text("fMaxAccelSpeed"), {0});
  // Op 29 sets a parameter from the float's bits, least significant first, followed by the name;
  // op 31 reads it back.
  EXPECT_EQ(FlagOf(General(Concat(Concat({29}, Le(std::bit_cast<uint32_t>(12345.5f))), name))), 0);
  const auto got = Ask(General(Concat({31}, name)));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->flag, 0);
  EXPECT_EQ(got->payload, Le(std::bit_cast<uint32_t>(12345.5f)));
  EXPECT_EQ(sim_.SystemParams().at("fMaxAccelSpeed"), std::bit_cast<uint32_t>(12345.5f));
  // An unknown name is refused until SetSystemParam adds it; 2.0f has the bit pattern 0x40000000.
  EXPECT_NE(FlagOf(General(Concat({31}, Concat(Text("unknownName"), {0})))), 0);
  sim_.SetSystemParam("unknownName", 2.0f);
  EXPECT_EQ(Ask(General(Concat({31}, Concat(Text("unknownName"), {0}))))->payload, Le(0x40000000));
}

TEST_F(ControllerSimTransferTest, DncStatusBitsAndTheStreamByteForByte) {
  EXPECT_EQ(StatusWord(), 0u);
  // Op 37, then op 1 with 4, bring the status word to 0x103.
  EXPECT_EQ(FlagOf(General({37})), 0) << "prepare stream work";
  EXPECT_EQ(FlagOf(General(Concat({1}, Le(4)))), 0);
  EXPECT_EQ(StatusWord(), 0x103u) << "wants data and is ready";
  EXPECT_TRUE(sim_.DncWorkState().active);

  // Op 36 names the stream before its data.
  EXPECT_EQ(FlagOf(General(Concat({36}, Text("PART1   DNC")))), 0);
  const Bytes data = Pattern(1124, 3);
  // The 1124 bytes go as 512, 512 and a last 100.
  EXPECT_EQ(FlagOf(DncData(Slice(data, 0, 512), false)), 0);
  EXPECT_EQ(FlagOf(DncData(Slice(data, 512, 512), false)), 0);
  EXPECT_EQ(StatusWord(), 0x103u);
  const auto last = Ask(DncData(Slice(data, 1024, 100), true));
  ASSERT_TRUE(last);
  EXPECT_EQ(U32At(last->status, 0), 0x003u) << "the last chunk clears 0x100 at once";
  EXPECT_EQ(StatusWord(), 0x003u);

  const DncRecord r = sim_.Dnc();
  EXPECT_EQ(r.name, "PART1   DNC");
  EXPECT_EQ(r.bytes, data);
  EXPECT_EQ(r.chunks, 3u);
  EXPECT_TRUE(r.lastChunk);

  // Op 2 ends the stream work, so the status is 0 and the work inactive again.
  EXPECT_EQ(FlagOf(General({2})), 0);
  EXPECT_EQ(StatusWord(), 0u) << "stopped";
  EXPECT_FALSE(sim_.DncWorkState().active);
}

TEST_F(ControllerSimTransferTest, DncNotReadyPeriodAndSummaryRecords) {
  // 0x1000 must survive the DNC bits. With SetDncKeepAllBytes(false) only the stream's length is
  // kept, and each data request is recorded by its head alone.
  sim_.SetStatusWord(0x1000);
  sim_.SetDncNotReady(2, 1);
  sim_.SetDncKeepAllBytes(false);
  EXPECT_EQ(FlagOf(General(Concat({1}, Le(5)))), 0);
  EXPECT_EQ(FlagOf(General(Concat({36}, Text("PART1   WKF")))), 0);
  // The chunk's own reply and the next status query show not ready (0x1100); the query after that
  // shows 0x1103.
  const auto chunk = Ask(DncData(Pattern(512), false));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(U32At(chunk->status, 0), 0x1100u) << "not ready: 0x100 stays, bits 0 and 1 clear";
  EXPECT_EQ(StatusWord(), 0x1100u);
  EXPECT_EQ(StatusWord(), 0x1103u);
  const auto requests = sim_.Requests();
  EXPECT_EQ(requests.back().Op(), 11);
  // Counting back past the two status queries reaches the chunk's record: op 33, length 512, last
  // byte 0, and no data.
  EXPECT_EQ(requests[requests.size() - 3].payload, Concat({33}, Concat(Le(512), {0})))
      << "summary: a data request is recorded by its head";
  EXPECT_EQ(sim_.Dnc().length, 512u);
}

// A large stream sent the way a pipelining server would: every byte kept.
TEST_F(ControllerSimTransferTest, TwentyMebibyteStreamIsKeptWhole) {
  // 20 MiB in 512-byte chunks is 40960 data requests.
  constexpr size_t kSize = size_t{20} << 20;
  constexpr size_t kChunk = 512;
  const Bytes data = Pattern(kSize, 9);
  ASSERT_EQ(FlagOf(General(Concat({1}, Le(4)))), 0);
  ASSERT_EQ(FlagOf(General(Concat({36}, Text("BIG     DNC")))), 0);
  const size_t chunks = kSize / kChunk;
  // The writer sends batches of just over 64 KiB while this thread reads replies, so neither
  // direction has to hold the whole stream.
  std::thread writer([&] {
    Bytes batch;
    for (size_t i = 0; i < chunks; ++i) {
      batch = Concat(batch, DncData(Slice(data, i * kChunk, kChunk), i + 1 == chunks));
      if (batch.size() > 64 * 1024 || i + 1 == chunks) {
        // On a failed write the thread gives up, and the reply loop ends on its 10 s timeout.
        if (!WriteAll(peer_, batch)) return;
        batch.clear();
      }
    }
  });
  size_t replies = 0;
  while (replies < chunks) {
    const auto r = reader_->NextReply(10000);
    if (!r) break;
    ASSERT_EQ(r->flag, 0);
    ++replies;
  }
  writer.join();
  EXPECT_EQ(replies, chunks);
  sim_.TakeRequests();
  const DncRecord r = sim_.Dnc();
  EXPECT_TRUE(r.keptAll);
  EXPECT_EQ(r.length, kSize);
  EXPECT_TRUE(r.bytes == data) << "byte for byte";
  EXPECT_EQ(r.sum, ByteSum(data));
  EXPECT_TRUE(r.lastChunk);
}

// Faults of the link keep working while a file is on its way.
TEST_F(ControllerSimTransferTest, NoAnswerToAChunk) {
  const Bytes data = Pattern(3000);
  EXPECT_EQ(FlagOf(Create("PART1   WKF", 3000)), 0);
  EXPECT_TRUE(Ask(Slice(data, 0, 1024)));
  // Drops only the acknowledgement of the next whole chunk; that chunk's data is still kept.
  sim_.SetFault(Fault::kNoAnswer, 0, 1);
  ASSERT_TRUE(WriteAll(peer_, Slice(data, 1024, 1024)));
  EXPECT_TRUE(reader_->Silent(150)) << "the second chunk's acknowledgement is swallowed";
  EXPECT_TRUE(Ask(Slice(data, 2048, 952))) << "the third is answered";
  const TransferCounts counts = sim_.Transfers();
  // 3000 bytes make chunks ending at 1024, 2048 and 3000: two were answered and one was dropped.
  EXPECT_EQ(counts.chunkAcks, 2u);
  EXPECT_EQ(counts.chunkAcksDropped, 1u);
  EXPECT_EQ(FlagOf(Checksum(ByteSum(data))), 0);
  EXPECT_EQ(FlagOf(Close(2)), 0) << "the data itself all came";
}

TEST_F(ControllerSimTransferTest, DisconnectInsideTheDataDropsTheFile) {
  const Bytes data = Pattern(2000);
  EXPECT_EQ(FlagOf(Create("PART1   WKF", 2000)), 0);
  // The link drops after 700 bytes, inside the first 1024-byte chunk.
  sim_.SetFault(Fault::kDisconnect, 700);
  ASSERT_TRUE(WriteAll(peer_, Slice(data, 0, 1024)));
  EXPECT_TRUE(sim_.WaitForDisconnect(2000));
  EXPECT_FALSE(reader_->NextReply(300)) << "the chunk never became whole";
  // A new link starts with frames: the half file is gone.
  Connect();
  EXPECT_EQ(StatusWord(), 0u);
  EXPECT_NE(FlagOf(Close(2)), 0);
  EXPECT_TRUE(sim_.Files(2).empty());
}

TEST_F(ControllerSimTransferTest, RefusedCreateLeavesTheLinkReadingFrames) {
  // Class 128 is answered with flag 9, and the link keeps reading frames.
  sim_.RefuseClass(128, 9);
  EXPECT_EQ(FlagOf(Create("PART1   WKF", 100)), 9);
  EXPECT_EQ(StatusWord(), 0u) << "what follows is a frame, not data";
  sim_.ClearRefusals();
  EXPECT_EQ(Download("PART1   WKF", Pattern(100), 2), 0);
}

// Over a serial link the chunks are 512 bytes.
TEST(ControllerSimSerialTransferTest, ChunksOf512) {
  CControllerSim sim({1, 1, 0, false});
  const std::string path = sim.StartSerial();
  ASSERT_FALSE(path.empty()) << sim.LastError();
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CPeerReader reader(fd);
  const Bytes data = Pattern(1100);
  ASSERT_TRUE(WriteAll(fd, Create("SYSCFG  INI", 1100)));
  ASSERT_TRUE(reader.NextReply());
  ASSERT_TRUE(WriteAll(fd, Slice(data, 0, 511)));
  EXPECT_TRUE(reader.Silent(100));
  ASSERT_TRUE(WriteAll(fd, Slice(data, 511, 1)));
  EXPECT_TRUE(reader.NextReply()) << "512 bytes make a chunk";
  ASSERT_TRUE(WriteAll(fd, Slice(data, 512, 588)));
  EXPECT_TRUE(reader.NextReply());
  EXPECT_TRUE(reader.NextReply()) << "512 and the last 76";
  EXPECT_EQ(sim.Transfers().chunkAcks, 3u);
  // The checksum and the close go in one write and get two replies in order.
  ASSERT_TRUE(WriteAll(fd, Concat(Checksum(ByteSum(data)), Close(3))));
  ASSERT_TRUE(reader.NextReply());
  const auto closed = reader.NextReply();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->flag, 0);
  EXPECT_EQ(sim.Files(3).at(0).data, data);
  sim.Stop();
  close(fd);
}

}  // namespace
}  // namespace tevo::sim
