// The link under controller faults, on a scripted transport and a manual
// clock: replies dropped, late, bent, cut into pieces or joined with what
// follows, keep-alives behind replies, stalled uploads and broken sends.
// Every case ends with the result the link gives, in clock time, without
// waiting real seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkFrame.h"
#include "sim/ReplyFrame.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/TestBytes.h"

namespace tevo {
namespace {

using namespace std::chrono_literals;
using rig::Bytes;
using rig::Delivery;

const Bytes kKeepAlive = {0x55, 0x33, 0x77, 0xCC};

Bytes Status(uint32_t word) {
  Bytes s(100, 0);
  for (int i = 0; i < 4; ++i) s[size_t(i)] = uint8_t(word >> (8 * i));
  return s;
}

Bytes Reply(const Bytes& payload = {}, uint8_t flag = 0, uint32_t statusWord = 0x3) {
  return sim::CReplyFrame::Build(payload, flag, Status(statusWord));
}



// The answer of a controller to an upload begin: u32 4, u32 the file's size.
Bytes UploadBegun(uint32_t size) {
  Bytes p(8, 0);
  p[0] = 4;
  for (int i = 0; i < 4; ++i) p[4 + size_t(i)] = uint8_t(size >> (8 * i));
  return Reply(p);
}

class LinkFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_.SetTransport(LINK_LAN, &transport_);
    frame_.SetLinkLostNotifier([this](uint32_t target) { losses_.push_back(target); });
    board_.Attach(&frame_);
    ASSERT_EQ(board_.OpenTarget(3), 1);
    char tmpl[] = "/tmp/lf.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A general command whose reply the script decides; its result.
  int Command(uint8_t op = 10) {
    const uint8_t payload[5] = {op, 1, 2, 3, 4};
    return frame_.SendCommand(sizeof payload, payload);
  }
  Bytes Payload() const { return Bytes(frame_.ReplyPayload(), frame_.ReplyPayload() + frame_.ReplyLength()); }
  std::chrono::milliseconds Since(ILinkClock::Clock::time_point t0) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - t0);
  }
  std::string Write(const std::string& name, const Bytes& bytes) { return rig::WriteFile(dir_ + "/" + name, bytes); }
  size_t FilesInFolder() {
    return size_t(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  }

  rig::CManualClock clock_;
  rig::CScriptedTransport transport_{clock_};
  CLinkChannel channel_;
  CStatusBlock status_;
  CLinkFrame frame_{channel_, status_, clock_};
  CBoard board_;
  CFileTransfer files_{board_, status_};
  std::vector<uint32_t> losses_;
  std::string dir_;
};

TEST_F(LinkFaultsTest, ReplyFaultsEndInTheirResultWithinTheTimeOut) {
  const Bytes good = Reply({0xA1, 0xA2}, 0, 0x1234);
  Bytes bentSum = good;
  bentSum[9] ^= 1;  // the checksum (L = 2: byte 9)
  Bytes badLength = good;
  badLength[0] = 0xBD, badLength[1] = 0x02;  // 701
  struct Case {
    const char* name;
    std::function<void(rig::CScriptedTransport&)> script;
    int result;
    size_t losses;
    std::chrono::milliseconds elapsed;  // clock time the command took
  };
  const Case cases[] = {
      {"answered", [&](auto& t) { t.Answer(good); }, 1, 0, 0ms},
      {"dropped", [&](auto& t) { t.Silence(); }, -4, 1, 4000ms},
      {"3999 ms late", [&](auto& t) { t.Answer(good, Delivery().Late(3999)); }, 1, 0, 3999ms},
      {"4000 ms late", [&](auto& t) { t.Answer(good, Delivery().Late(4000)); }, 1, 0, 4000ms},
      {"4001 ms late", [&](auto& t) { t.Answer(good, Delivery().Late(4001)); }, -4, 1, 4000ms},
      {"bad checksum", [&](auto& t) { t.Answer(bentSum); }, -4, 1, 4000ms},
      {"bad checksum, then a good reply",
       [&](auto& t) { t.Answer(rig::Join({bentSum, good}), Delivery().Cut({bentSum.size()}).Gap(10)); }, 1, 0, 10ms},
      {"length above 700", [&](auto& t) { t.Answer(badLength); }, -4, 1, 4000ms},
      {"cut in two 20 ms apart", [&](auto& t) { t.Answer(good, Delivery().Cut({50}).Gap(20)); }, 1, 0, 20ms},
      {"64-byte packets 1 ms apart", [&](auto& t) { t.Answer(good, Delivery().Packets(64).Gap(1)); }, 1, 0, 1ms},
      {"keep-alive in front", [&](auto& t) { t.Answer(rig::Join({kKeepAlive, good})); }, 1, 0, 0ms},
      {"keep-alive cut in two in front",
       [&](auto& t) { t.Answer(rig::Join({kKeepAlive, good}), Delivery().Cut({2, 7}).Gap(3)); }, 1, 0, 6ms},
      {"refused", [&](auto& t) { t.Answer(Reply({}, 5, 0x77)); }, -1, 0, 0ms},
      {"stalled", [&](auto& t) { t.Answer(good, Delivery().Stall()); }, -4, 1, 4000ms},
      {"the send fails", [&](auto& t) { t.FailSends(true); }, -4, 1, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    losses_.clear();
    transport_.FailSends(false);
    ASSERT_EQ(board_.OpenTarget(3), 1);
    status_.Store(Status(0).data());
    c.script(transport_);
    const auto t0 = clock_.Now();
    EXPECT_EQ(Command(), c.result);
    EXPECT_EQ(Since(t0), c.elapsed);
    EXPECT_EQ(losses_.size(), c.losses);
    if (c.result == 1) {
      EXPECT_EQ(Payload(), (Bytes{0xA1, 0xA2}));
      EXPECT_EQ(status_.FirstWord(), 0x1234u);
    }
    if (c.losses > 0) {
      EXPECT_EQ(losses_[0], 3u);
      EXPECT_EQ(channel_.State(), kErrNoLink);
      // Every command fails at once until the link is reopened.
      const size_t sent = transport_.Sent().size();
      EXPECT_EQ(Command(), -4);
      EXPECT_EQ(transport_.Sent().size(), sent);
      EXPECT_EQ(losses_.size(), c.losses);
    }
    EXPECT_EQ(transport_.AnswersLeft(), 0u);
  }
}

TEST_F(LinkFaultsTest, AReplyCutAtAnyByteIsTakenWhole) {
  const Bytes payload = rig::Pattern(300, 7);
  const Bytes reply = Reply(payload, 0, 0xBEEF);
  for (size_t cut = 1; cut < reply.size(); ++cut) {
    transport_.Answer(reply, Delivery().Cut({cut}).Gap(2));
    ASSERT_EQ(Command(), 1) << "cut after byte " << cut;
    ASSERT_EQ(Payload(), payload) << "cut after byte " << cut;
  }
  EXPECT_TRUE(losses_.empty());
  EXPECT_EQ(status_.FirstWord(), 0xBEEFu);
}

// Bytes behind a reply are never the next reply: two replies that came in
// one reception give one answer, and the next command gets its own.
TEST_F(LinkFaultsTest, RepliesJoinedInOneReceptionAreNeverTakenForTheNextOne) {
  const Bytes a = Reply({0xAA}), b = Reply({0xBB}), c = Reply({0xCC});
  transport_.Answer(a, Delivery().JoinNext());  // held, goes out with the next one
  transport_.Answer(b);
  transport_.Answer(c);
  EXPECT_EQ(Command(), -4);  // nothing came for the first
  ASSERT_EQ(board_.OpenTarget(3), 1);
  EXPECT_EQ(Command(), 1);
  EXPECT_EQ(Payload(), Bytes{0xAA});  // the first whole reply of the reception
  EXPECT_EQ(Command(), 1);
  EXPECT_EQ(Payload(), Bytes{0xCC});  // not the 0xBB that came behind
  // A reply with a keep-alive behind it: the keep-alive answers nothing.
  transport_.Answer(rig::Join({Reply({0xDD}), kKeepAlive}));
  transport_.Silence();
  EXPECT_EQ(Command(), 1);
  EXPECT_EQ(Command(), -4);
}

// Upload data may start right behind the reply to the upload start, also
// behind keep-alives; the keep-alives never become data.
TEST_F(LinkFaultsTest, KeepAlivesBehindTheUploadStartReplyAreNoData) {
  const Bytes file = rig::Pattern(1100, 3);
  const Bytes b1(file.begin(), file.begin() + 512), b2(file.begin() + 512, file.begin() + 1024),
      b3(file.begin() + 1024, file.end());
  const Bytes started = Reply();
  struct Case {
    const char* name;
    Bytes answer;  // to the upload start: its reply and what follows it
    Delivery how;
  };
  const Case cases[] = {
      {"reply, keep-alive, block in one reception", rig::Join({started, kKeepAlive, b1}), {}},
      {"reply and keep-alive, then the block", rig::Join({started, kKeepAlive, b1}), Delivery().Cut({started.size() + 4})},
      {"reply and part of a keep-alive, then the rest and the block", rig::Join({started, kKeepAlive, b1}),
       Delivery().Cut({started.size() + 2})},
      {"reply, two keep-alives, part of the block", rig::Join({started, kKeepAlive, kKeepAlive, b1}),
       Delivery().Cut({started.size() + 8 + 100})},
      {"reply and block, no keep-alive", rig::Join({started, b1}), {}},
      {"the reply alone, then the block", rig::Join({started, b1}), Delivery().Cut({started.size()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.Answer(UploadBegun(uint32_t(file.size())));
    transport_.Answer(c.answer, c.how);
    transport_.Answer(b2);  // each to the 0x16 of the block before
    transport_.Answer(b3);
    const std::string path = dir_ + "/up.wkf";
    ASSERT_EQ(files_.UploadFile(2, 1, path), 1);
    EXPECT_EQ(rig::ReadFile(path), file);
    EXPECT_TRUE(losses_.empty());
  }
}

// A file shorter than a keep-alive mark, behind a reply followed by a mark
// that TCP cut in two: the bytes of the mark are no data, though there are
// as many of them as the file has bytes.
TEST_F(LinkFaultsTest, AKeepAliveCutInTwoBehindTheReplyOfAShortUploadIsNoData) {
  const Bytes started = Reply();
  transport_.Answer(UploadBegun(2));
  transport_.Answer(rig::Join({started, kKeepAlive, kKeepAlive, {0xAB, 0xCD}}),
                    Delivery().Cut({started.size() + 7}).Gap(3));
  const std::string path = dir_ + "/short.bin";
  ASSERT_EQ(files_.UploadFile(2, 1, path), 1);
  EXPECT_EQ(rig::ReadFile(path), (Bytes{0xAB, 0xCD}));
  // And a file whose bytes look like the start of a mark is taken as it is
  // once nothing more comes.
  transport_.Answer(UploadBegun(2));
  transport_.Answer(rig::Join({started, {0x55, 0x33}}));
  ASSERT_EQ(files_.UploadFile(2, 1, path), 1);
  EXPECT_EQ(rig::ReadFile(path), (Bytes{0x55, 0x33}));
  EXPECT_TRUE(losses_.empty());
}

// Before a chunk is acknowledged, a new answer must come: a keep-alive that
// came behind the create reply, or behind the acknowledgement of the chunk
// before, answers nothing.
TEST_F(LinkFaultsTest, KeepAlivesBehindACreateOrAnAcknowledgementAreNoAcknowledgement) {
  const Bytes data = rig::Pattern(1500, 9);  // two chunks over LAN
  struct Case {
    const char* name;
    std::vector<Bytes> answers;  // the create's, then each chunk's
  };
  const Case cases[] = {
      {"behind the create reply", {rig::Join({Reply(), kKeepAlive})}},
      {"behind the first chunk's acknowledgement", {Reply(), rig::Join({Reply(), kKeepAlive})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    losses_.clear();
    ASSERT_EQ(board_.OpenTarget(3), 1);
    for (const Bytes& a : c.answers) transport_.Answer(a);
    transport_.Silence();  // the next chunk is never acknowledged
    const size_t sentBefore = transport_.Sent().size();
    EXPECT_EQ(files_.DownloadFile(2, Write("part.wkf", data)), -9);
    EXPECT_EQ(losses_.size(), 1u);
    // The create and as many chunks as answers came, and nothing after.
    EXPECT_EQ(transport_.Sent().size() - sentBefore, c.answers.size() + 1);
  }
}

// An acknowledgement that comes in pieces is taken whole: its tail never
// passes for the next chunk's acknowledgement.
TEST_F(LinkFaultsTest, AnAcknowledgementInPiecesAnswersOneChunkOnly) {
  const Bytes data = rig::Pattern(3000, 11);  // three chunks over LAN
  transport_.Answer(Reply());
  transport_.Answer(Reply(), Delivery().Cut({10}).Gap(30));
  transport_.Answer(Reply(), Delivery().Packets(64).Gap(5));
  transport_.Silence();  // the third chunk is never acknowledged
  EXPECT_EQ(files_.DownloadFile(2, Write("part.wkf", data)), -9);
  EXPECT_EQ(losses_.size(), 1u);
  const auto sent = transport_.Sent();
  ASSERT_EQ(sent.size(), 4u);  // create, three chunks
  EXPECT_EQ(sent[3].size(), 3000u - 2048u);
}

// An upload whose controller stops sending: the wait ends after the time-out
// with the acknowledgement byte sent, the link lost, and the PC file as it was.
TEST_F(LinkFaultsTest, AStalledUploadEndsAfterTheTimeOutAndKeepsThePcFile) {
  const Bytes file = rig::Pattern(1100, 5);
  transport_.Answer(UploadBegun(uint32_t(file.size())));
  transport_.Answer(rig::Join({Reply(), Bytes(file.begin(), file.begin() + 512)}));
  transport_.Answer(Bytes(file.begin() + 512, file.begin() + 600), Delivery().Stall());
  const std::string path = Write("up.wkf", {'o', 'l', 'd'});
  const auto t0 = clock_.Now();
  EXPECT_EQ(files_.UploadFile(2, 1, path), -4);
  EXPECT_EQ(Since(t0), 4000ms);
  EXPECT_EQ(losses_.size(), 1u);
  const auto sent = transport_.Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back(), Bytes{0x16});  // also after the time-out
  EXPECT_EQ(rig::ReadFile(path), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(FilesInFolder(), 1u);
}

// The controller goes away mid-download: the next send fails, the download
// ends with -9 at once, and the link is lost.
TEST_F(LinkFaultsTest, AControllerGoneMidDownloadEndsItAtOnce) {
  const Bytes data = rig::Pattern(5000, 13);
  transport_.Answer(Reply());
  transport_.Answer(Reply());
  transport_.OnSend([&](const Bytes&) {
    if (transport_.Sent().size() == 2) transport_.FailSends(true);  // after the first chunk
  });
  const auto t0 = clock_.Now();
  EXPECT_EQ(files_.DownloadFile(2, Write("part.wkf", data)), -9);
  EXPECT_EQ(Since(t0), 0ms);
  EXPECT_EQ(losses_.size(), 1u);
  EXPECT_EQ(channel_.State(), kErrNoLink);
}

}  // namespace
}  // namespace tevo
