// The simulator over loopback TCP against a listener written here: the
// identification, keep-alives, replies to frames however they arrive, and the
// visible effect of every fault.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "sim/ControllerSim.h"
#include "tests/sim/LinkPeer.h"

namespace tevo::sim {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The status query: General wraps op 0x0B and four zero bytes in a frame, and its reply carries a
// 104-byte payload whose first word is that length.
const Bytes kQueryStatus = General({0x0B, 0, 0, 0, 0});
const Bytes kProbe = General({0xEB});
const Bytes kJog = General({10, 0, 0, 0, 0, 0, 0, 0x80, 0x3F});
const Bytes kKeepAliveBytes = {0x55, 0x33, 0x77, 0xCC};
// A reply is 12 bytes of framing, then the payload (104 bytes for the status query, 12 for the
// probe, none for a refused or empty answer), then a 100-byte status trailer. Tests read this many
// bytes to know that one reply is whole.
constexpr size_t kStatusReplySize = 12 + 104 + 100;
constexpr size_t kProbeReplySize = 12 + 12 + 100;
constexpr size_t kEmptyReplySize = 12 + 100;

class ControllerSimLanTest : public testing::Test {
 protected:
  // Stops the simulator only if a test made one. Closes the accepted socket only while peer_ holds
  // one; tests that close it themselves set peer_ to -1 first.
  ~ControllerSimLanTest() override {
    if (sim_) sim_->Stop();
    if (peer_ >= 0) close(peer_);
  }

  // Starts a simulator against the listener and accepts its connection; with
  // a good identification, reads and checks its 30 bytes.
  void Connect(CControllerSim::Options options = {}, IdentMode mode = IdentMode::kGood) {
    sim_ = std::make_unique<CControllerSim>(options);
    // The simulator dials out to the listener, so StartLan must succeed before Accept can return
    // its socket. LastError explains a failure.
    ASSERT_TRUE(sim_->StartLan("127.0.0.1", listener_.port(), mode)) << sim_->LastError();
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
    EXPECT_TRUE(sim_->Connected());
    // Only the good identification is exactly 30 bytes; with any other mode the test reads the
    // identification itself.
    if (mode == IdentMode::kGood) {
      ASSERT_EQ(ReadAtLeast(peer_, 30, 2000).size(), 30u);
    }
  }

  // Writes `request` and reads until `replyBytes` bytes have come.
  Bytes Ask(const Bytes& request, size_t replyBytes, int timeoutMs = 2000) {
    EXPECT_TRUE(WriteAll(peer_, request));
    // ReadAtLeast may return fewer bytes when the time runs out, so callers compare sizes or let
    // ParseReply fail.
    return ReadAtLeast(peer_, replyBytes, timeoutMs);
  }

  // One read with a timeout: any byte at all within `ms` fails the expectation.
  void ExpectSilence(int ms) { EXPECT_TRUE(ReadOnce(peer_, ms).empty()) << "nothing expected for " << ms << " ms"; }

  CLoopbackListener listener_;
  std::unique_ptr<CControllerSim> sim_;
  // -1 means no accepted socket.
  int peer_ = -1;
};

// Each identification mode gets a fresh simulator and connection. The first read shows how the
// bytes were written, and the joined reads show what was sent.
TEST_F(ControllerSimLanTest, IdentificationForms) {
  Bytes good = {'T', 'E', 'V', 'O', '_', 'V', 'R', 'C', '_', 'C', 'O', 'N', 'T', 'R', 'O', 'L', 'L', 'E', 'R',
                0x00, 0xD4, 0xC3, 0xB2, 0xA1, 0xC8, 0, 0, 0, 0, 0};
  Bytes badMagic = good;
  badMagic[0] = 'X';
  struct Case {
    const char* name;
    IdentMode mode;
    Bytes expected;
    size_t firstRead;  // bytes in the first read
  };
  const Case cases[] = {
      {"good", IdentMode::kGood, good, 30},
      {"short", IdentMode::kShort, Bytes(good.begin(), good.end() - 1), 29},
      {"long", IdentMode::kLong, Concat(good, {0}), 31},
      {"bad magic", IdentMode::kBadMagic, badMagic, 30},
      {"split", IdentMode::kSplit, good, 15},
      {"none", IdentMode::kNone, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built per case, so each mode opens a connection of its own to the shared listener.
    CControllerSim sim({0xA1B2C3D4, -56, 0, false});
    ASSERT_TRUE(sim.StartLan("127.0.0.1", listener_.port(), c.mode));
    const int fd = listener_.Accept();
    ASSERT_GE(fd, 0);
    // With no identification nothing should come, so 300 ms of waiting is enough; otherwise the
    // first write gets up to 2000 ms.
    Bytes got = ReadOnce(fd, c.expected.empty() ? 300 : 2000);
    EXPECT_EQ(got.size(), c.firstRead);
    // A split identification arrives as 15 bytes and then 15 more, so the rest is read and the
    // whole is compared. For short, long and bad magic the first read already holds everything.
    if (got.size() < c.expected.size()) {
      const Bytes rest = ReadAtLeast(fd, c.expected.size() - got.size(), 2000);
      got = Concat(got, rest);
    }
    EXPECT_EQ(got, c.expected);
    // Stopped and closed before the next case, so the listener's next Accept gets the next
    // simulator.
    sim.Stop();
    close(fd);
  }
}

TEST_F(ControllerSimLanTest, KeepAlivesComeInWritesOfTheirOwn) {
  // With 30 as the third option keep-alives flow. The test expects none within 300 ms of the
  // identification, then three in turn.
  Connect({7, 1, 30, false});
  ExpectSilence(300);  // none joins the identification in the server's first read
  // Each read returns exactly the four keep-alive bytes, so every keep-alive was a write of its
  // own and none merged with a neighbour.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadOnce(peer_, 2000), kKeepAliveBytes) << i;
}

TEST_F(ControllerSimLanTest, KeepAliveNeverFallsInsideASplitReply) {
  // With 5 as the third option keep-alives come far more often, so several fall due while the
  // reply below is split.
  Connect({7, 1, 5, false});
  // Several keep-alives may already be queued, so the read may be any multiple of four, and each
  // group of four must be the keep-alive pattern.
  const Bytes first = ReadAtLeast(peer_, 4, 2000);  // keep-alives have begun
  ASSERT_TRUE(!first.empty() && first.size() % 4 == 0);
  for (size_t i = 0; i < first.size(); i += 4) ASSERT_EQ(Bytes(first.begin() + i, first.begin() + i + 4), kKeepAliveBytes);
  // An 80 ms pause between the two halves of the next reply leaves room for many keep-alive
  // intervals inside it.
  sim_->SetSplitPauseMs(80);
  sim_->SetFault(Fault::kSplit, 0, 1);
  ASSERT_TRUE(WriteAll(peer_, kQueryStatus));
  // Reads until the reply and a keep-alive after it have come, taking the
  // stream apart as it grows: keep-alives and replies may follow each other,
  // but nothing may begin inside a reply.
  Bytes stream;
  // pos is how far the stream has been taken apart; only bytes from pos on are still to be
  // classified.
  size_t pos = 0, replies = 0, keepAlivesAfter = 0;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while ((replies == 0 || keepAlivesAfter == 0) && std::chrono::steady_clock::now() < end) {
    stream = Concat(stream, ReadOnce(peer_, 200));
    // Each step takes four bytes as a keep-alive when they match; otherwise they must begin a
    // whole status reply.
    while (pos + 4 <= stream.size()) {
      if (Bytes(stream.begin() + pos, stream.begin() + pos + 4) == kKeepAliveBytes) {
        pos += 4;
        if (replies > 0) ++keepAlivesAfter;
        continue;
      }
      if (stream.size() < pos + kStatusReplySize) break;  // the reply is not all here yet
      // ParseReply fails when a keep-alive was written between the halves, because the bytes at
      // pos then no longer form a reply.
      const auto reply = ParseReply(stream, pos);
      ASSERT_TRUE(reply) << "something cut into the reply at " << pos << ": " << testing::PrintToString(stream);
      pos += reply->size;
      ++replies;
    }
  }
  // Exactly one reply: a keep-alive inside it would have failed the parse above rather than add a
  // reply.
  EXPECT_EQ(replies, 1u);
  EXPECT_GT(keepAlivesAfter, 0u);
}

TEST_F(ControllerSimLanTest, RequestSplitOverTwoWritesGetsOneReply) {
  Connect();
  // 0x103 must show in two places: in the payload's second word and in the trailer's first.
  sim_->SetStatusWord(0x103);
  // Only the first five bytes go out, then a 30 ms pause, so the simulator reads the frame in two
  // pieces and must join them.
  ASSERT_TRUE(WriteAll(peer_, Bytes(kQueryStatus.begin(), kQueryStatus.begin() + 5)));
  std::this_thread::sleep_for(30ms);
  const Bytes got = Ask(Bytes(kQueryStatus.begin() + 5, kQueryStatus.end()), kStatusReplySize);
  const auto reply = ParseReply(got);
  ASSERT_TRUE(reply);
  // The reply accounts for every byte read, so nothing came before or after it.
  EXPECT_EQ(reply->size, got.size());
  EXPECT_EQ(U32At(reply->payload, 0), 104u);
  EXPECT_EQ(U32At(reply->payload, 4), 0x103u);
  EXPECT_EQ(U32At(reply->status, 0), 0x103u);
  // The two halves make one frame, so no second reply follows.
  ExpectSilence(100);
  ASSERT_EQ(sim_->Requests().size(), 1u);
  // The record keeps the op and arguments that General wrapped, without the framing.
  EXPECT_EQ(sim_->Requests()[0].payload, (Bytes{0x0B, 0, 0, 0, 0}));
}

TEST_F(ControllerSimLanTest, TwoFramesInOneWriteGetTwoRepliesInOrder) {
  // The probe reply carries the first two option fields. 0x01020304 sits least significant byte
  // first at payload bytes 4..7, then 9 at 8..11.
  Connect({0x01020304, 9, 0, false});
  // Both frames go in one write, and the replies must come in the frames' order.
  const Bytes got = Ask(Concat(kProbe, kQueryStatus), kProbeReplySize + kStatusReplySize);
  const auto first = ParseReply(got);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, (Bytes{0, 0, 0, 0, 4, 3, 2, 1, 9, 0, 0, 0}));
  // The second reply begins where the first ends, at first->size.
  const auto second = ParseReply(got, first->size);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload.size(), 104u);
  // Waits until both records exist before reading them, rather than assuming they are there once
  // the replies have been read.
  ASSERT_TRUE(sim_->WaitForRequests(2, 1000));
  EXPECT_EQ(sim_->Requests()[0].Op(), 0xEB);
  EXPECT_EQ(sim_->Requests()[1].Op(), 11);
}

TEST_F(ControllerSimLanTest, RefusalFlagAndScriptedPayload) {
  Connect();
  // Op 10 (the jog) is answered with flag 5 and no payload until ClearRefusals. The scripted
  // payload makes op 239's reply 12 bytes longer.
  sim_->RefuseOp(10, 5);
  sim_->SetReplyPayload(239, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  auto refused = ParseReply(Ask(kJog, kEmptyReplySize));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->flag, 5);
  EXPECT_TRUE(refused->payload.empty());
  auto version = ParseReply(Ask(General({239}), kEmptyReplySize + 12));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->flag, 0);
  EXPECT_EQ(U32At(version->payload, 4), 2u);
  sim_->ClearRefusals();
  auto done = ParseReply(Ask(kJog, kEmptyReplySize));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->flag, 0);
  // All three requests are recorded, the refused one included, each with the flag and payload
  // length it was answered with.
  const auto records = sim_->Requests();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].replyFlag, 5);
  EXPECT_EQ(records[1].replyLength, 12);
}

TEST_F(ControllerSimLanTest, NoAnswerDropsOnlyTheCountedReplies) {
  Connect();
  // SetFault takes the kind, a parameter and a count; a count of 1 affects only the next reply.
  sim_->SetFault(Fault::kNoAnswer, 0, 1);
  ASSERT_TRUE(WriteAll(peer_, kProbe));
  // Waiting for the record proves the probe was read, so the silence after it comes from the
  // dropped reply and not from a slow simulator.
  ASSERT_TRUE(sim_->WaitForRequests(1, 1000));
  ExpectSilence(200);
  EXPECT_TRUE(ParseReply(Ask(kQueryStatus, kStatusReplySize)));
  const auto records = sim_->Requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].replyDropped);
  EXPECT_FALSE(records[1].replyDropped);
}

TEST_F(ControllerSimLanTest, LateReplyComesAfterTheDelay) {
  Connect();
  // The parameter is the delay in ms: nothing comes in the first 200 ms, and the reply comes
  // within the next two seconds.
  sim_->SetFault(Fault::kLate, 400, 1);
  ASSERT_TRUE(WriteAll(peer_, kProbe));
  ExpectSilence(200);
  EXPECT_TRUE(ParseReply(ReadAtLeast(peer_, kProbeReplySize, 2000)));
}

TEST_F(ControllerSimLanTest, BadChecksumThenGood) {
  Connect();
  sim_->SetFault(Fault::kBadChecksum, 0, 1);
  const Bytes bad = Ask(kProbe, kProbeReplySize);
  ASSERT_EQ(bad.size(), kProbeReplySize);
  EXPECT_FALSE(ParseReply(bad));
  // The reply still fails to parse, and its first 20 bytes, added modulo 256, must come to 1.
  uint8_t sum = 0;
  for (size_t i = 0; i < 20; ++i) sum = static_cast<uint8_t>(sum + bad[i]);
  EXPECT_EQ(sum, 1);
  EXPECT_TRUE(ParseReply(Ask(kProbe, kProbeReplySize)));
}

TEST_F(ControllerSimLanTest, SplitReplyArrivesInTwoReads) {
  Connect();
  // A 150 ms gap between the halves means the first read returns the first half alone.
  sim_->SetSplitPauseMs(150);
  sim_->SetFault(Fault::kSplit, 0, 1);
  ASSERT_TRUE(WriteAll(peer_, kQueryStatus));
  const Bytes first = ReadOnce(peer_, 2000);
  // A parameter of 0 splits at the middle: 216 / 2 = 108 bytes in the first write.
  EXPECT_EQ(first.size(), kStatusReplySize / 2);
  const Bytes second = ReadAtLeast(peer_, kStatusReplySize - first.size(), 2000);
  EXPECT_EQ(second.size(), kStatusReplySize - first.size());
  EXPECT_TRUE(ParseReply(Concat(first, second)));

  sim_->SetFault(Fault::kSplit, 7, 1);  // first write: the length field and the header bytes, and one more
  ASSERT_TRUE(WriteAll(peer_, kProbe));
  EXPECT_EQ(ReadOnce(peer_, 2000).size(), 7u);
  EXPECT_EQ(ReadAtLeast(peer_, kProbeReplySize - 7, 2000).size(), kProbeReplySize - 7);
}

TEST_F(ControllerSimLanTest, MergedRepliesArriveInOneRead) {
  Connect();
  // The probe's reply is held back and written together with the next reply in one write.
  sim_->SetFault(Fault::kMerge, 0, 1);
  ASSERT_TRUE(WriteAll(peer_, kProbe));
  ASSERT_TRUE(sim_->WaitForRequests(1, 1000));
  ExpectSilence(200);
  ASSERT_TRUE(WriteAll(peer_, kQueryStatus));
  const Bytes got = ReadOnce(peer_, 2000);
  ASSERT_EQ(got.size(), kProbeReplySize + kStatusReplySize);
  const auto first = ParseReply(got);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload.size(), 12u);
  EXPECT_TRUE(ParseReply(got, first->size));
  EXPECT_TRUE(ParseReply(Ask(kProbe, kProbeReplySize))) << "count used up: back to one reply per write";
}

TEST_F(ControllerSimLanTest, BentReplies) {
  struct Case {
    const char* name;
    Fault fault;
    int param;
    size_t size;            // bytes sent for the status reply
    uint32_t lengthField;   // at 0..3
  };
  // Each case bends one field of the status reply. size is how many bytes come, so Ask reads
  // exactly that many and the silence check below shows that nothing followed. A parameter of -1
  // writes 0xFFFFFFFF, and the short frame sends 112 bytes with 105 in its length field.
  const Case cases[] = {
      {"length 701", Fault::kBadLength, 0, kStatusReplySize, 701},
      {"negative length", Fault::kBadLength, -1, kStatusReplySize, 0xFFFFFFFF},
      {"short frame", Fault::kShortFrame, 0, 8 + 104, 105},
      {"status length", Fault::kStatusLength, 0, kStatusReplySize, 104},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->SetFault(c.fault, c.param, 1);
    const Bytes got = Ask(kQueryStatus, c.size);
    ASSERT_EQ(got.size(), c.size);
    EXPECT_EQ(U32At(got, 0), c.lengthField);
    if (c.fault == Fault::kStatusLength) {
      // Under this fault the word at offset 112 must read 200.
      EXPECT_EQ(U32At(got, 8 + 104), 200u);
    }
    // Nothing may trail a bent reply, or it would be read as the start of the next case's reply.
    ExpectSilence(50);
  }
}

TEST_F(ControllerSimLanTest, DisconnectNow) {
  Connect();
  // With no parameter the link is dropped at once, and the peer sees end of file.
  sim_->SetFault(Fault::kDisconnect);
  bool eof = false;
  ReadOnce(peer_, 2000, &eof);
  EXPECT_TRUE(eof);
  EXPECT_TRUE(sim_->WaitForDisconnect(1000));
  EXPECT_FALSE(sim_->Connected());
}

TEST_F(ControllerSimLanTest, DisconnectAfterBytesAnswersWhatCameBefore) {
  Connect();
  // The parameter counts the bytes read before the drop: the whole first query and 3 bytes of the
  // second, so only the first is answered.
  sim_->SetFault(Fault::kDisconnect, static_cast<int>(kQueryStatus.size()) + 3);
  // One byte more than a reply is asked for, to show that nothing follows before the end.
  const Bytes got = Ask(Concat(kQueryStatus, kQueryStatus), kStatusReplySize + 1);
  EXPECT_EQ(got.size(), kStatusReplySize) << "the first frame answered, then the end";
  EXPECT_TRUE(sim_->WaitForDisconnect(1000));
  EXPECT_EQ(sim_->Requests().size(), 1u);
}

TEST_F(ControllerSimLanTest, ClearFaultsCancelsAPendingDisconnect) {
  Connect();
  sim_->SetFault(Fault::kDisconnect, 5);
  sim_->SetFault(Fault::kNoAnswer);
  // Clearing removes both the pending disconnect and the no-answer fault, so the query is answered
  // and the link stays up.
  sim_->ClearFaults();
  EXPECT_TRUE(ParseReply(Ask(kQueryStatus, kStatusReplySize)));
  EXPECT_TRUE(sim_->Connected());
}

TEST_F(ControllerSimLanTest, JunkIsCountedAndFramesStillAnswered) {
  Connect();
  const Bytes junk = {0x16, 0xFF, 0x00, 0x07};
  // Four junk bytes before the probe are skipped and counted, and the probe after them is still
  // found.
  EXPECT_TRUE(ParseReply(Ask(Concat(junk, kProbe), kProbeReplySize)));
  EXPECT_EQ(sim_->DiscardedBytes(), junk.size());
}

TEST_F(ControllerSimLanTest, SendRawWritesBytesAsTheyAre) {
  Connect();
  const Bytes raw = {1, 2, 3, 0x16, 0xFE};
  // The bytes go out unframed, as given.
  sim_->SendRaw(raw);
  EXPECT_EQ(ReadAtLeast(peer_, raw.size(), 2000), raw);
}

TEST_F(ControllerSimLanTest, PeerCloseEndsTheLink) {
  Connect();
  close(peer_);
  // Cleared so the destructor does not close the socket again.
  peer_ = -1;
  EXPECT_TRUE(sim_->WaitForDisconnect(2000));
  EXPECT_FALSE(sim_->Connected());
}

TEST_F(ControllerSimLanTest, StartingAgainEndsTheFirstLink) {
  Connect();
  ASSERT_TRUE(WriteAll(peer_, kProbe));
  ASSERT_TRUE(sim_->WaitForRequests(1, 1000));
  // A second StartLan while connected ends the first link and dials the listener again with a good
  // identification.
  ASSERT_TRUE(sim_->StartLan("127.0.0.1", listener_.port()));
  bool eof = false;
  // The probe's reply may still be on its way, so it is drained before the test looks for end of
  // file.
  ReadAtLeast(peer_, kProbeReplySize, 1000);
  ReadOnce(peer_, 2000, &eof);
  EXPECT_TRUE(eof);
  close(peer_);
  peer_ = listener_.Accept();
  ASSERT_GE(peer_, 0);
  EXPECT_EQ(ReadAtLeast(peer_, 30, 2000).size(), 30u);
  EXPECT_TRUE(ParseReply(Ask(kQueryStatus, kStatusReplySize)));
  EXPECT_EQ(sim_->Requests().size(), 2u) << "records survive a restart";
}

TEST(ControllerSimStartTest, RefusesHostsOutsideLoopback) {
  CControllerSim sim({1, 1, 0, false});
  // Any host that is not the loopback address is refused before connecting: private and
  // documentation addresses, the wildcard and a name. Each refusal carries an error that mentions
  // loopback.
  for (const char* host : {"192.0.2.1", "10.0.0.1", "example.invalid", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(sim.StartLan(host, 15200));
    EXPECT_NE(sim.LastError().find("loopback"), std::string::npos) << sim.LastError();
    EXPECT_FALSE(sim.Connected());
  }
}

TEST(ControllerSimStartTest, NothingListening) {
  uint16_t port = 0;
  {
    // The listener lives only inside this block, so nothing listens on its port when StartLan
    // dials it.
    CLoopbackListener gone;
    port = gone.port();
  }
  CControllerSim sim({1, 1, 0, false});
  EXPECT_FALSE(sim.StartLan("127.0.0.1", port));
  EXPECT_FALSE(sim.LastError().empty());
  EXPECT_FALSE(sim.Connected());
}

}  // namespace
}  // namespace tevo::sim
