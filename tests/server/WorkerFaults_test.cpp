// The command worker under controller faults, on a scripted transport and a
// manual clock: requests whose replies are lost, and a DNC stream whose link
// is lost and comes back, or stays lost. Link time-outs and reconnect pauses
// pass on the manual clock, so these run in milliseconds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServerHarness.h"
#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkFrame.h"
#include "server/service/BoardCommands.h"
#include "server/service/DncStreamer.h"
#include "sim/ReplyFrame.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/TestBytes.h"

namespace tevo::test {
namespace {

using rig::Bytes;

constexpr uint8_t kOpDncData = 0x21;
constexpr uint8_t kOpDncHeader = 0x24;


Bytes ReplyWithStatus(uint32_t word) {
  std::vector<uint8_t> status(100, 0);
  for (int i = 0; i < 4; ++i) status[size_t(i)] = uint8_t(word >> (8 * i));
  return sim::CReplyFrame::Build({}, 0, status);
}

// A controller behind the scripted transport that takes a DNC work: it
// answers every frame and chunk with an empty reply whose status asks for
// data (0x103) until the last chunk came, and keeps the data in order. It
// can lose a data request (no answer, nothing kept), or go away for good.
class CDncController {
 public:
  explicit CDncController(rig::CScriptedTransport& transport) : transport_(transport) {
    transport_.OnSend([this](const Bytes& sent) { OnSend(sent); });
  }
  // The n-th data request (from 1) is lost.
  void LoseDataRequest(int n) { lose_ = n; }
  // From the n-th data request on, nothing answers and links cannot be opened.
  void GoAwayAt(int n) { goneAt_ = n; }

  Bytes Data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  int DataRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void OnSend(const Bytes& sent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return;
    const bool frame = sent.size() >= 7 && sent[4] == 1 &&
                       (size_t(sent[2]) << 8 | sent[3]) + 7 == sent.size() && sent[0] == 0 && sent[1] == 0;
    if (frame && sent[5] == 16 && sent.size() > 7 && sent[6] == kOpDncHeader) data_.clear(), done_ = false;
    if (frame && sent[5] == 16 && sent.size() >= 13 && sent[6] == kOpDncData) {
      ++requests_;
      if (requests_ == goneAt_) {
        gone_ = true;
        transport_.SetOpenResult(-1);
        return;
      }
      if (requests_ == lose_) return;
      const size_t size = sent[7] | sent[8] << 8;
      data_.insert(data_.end(), sent.begin() + 12, sent.begin() + 12 + std::ptrdiff_t(size));
      if (sent[11] == 1) done_ = true;
    }
    transport_.Arrive(ReplyWithStatus(done_ ? 0x3 : 0x103));
  }

  rig::CScriptedTransport& transport_;
  std::mutex mutex_;  // guards what follows
  Bytes data_;
  int requests_ = 0;
  int lose_ = -1;
  int goneAt_ = -1;
  bool gone_ = false;
  bool done_ = false;
};

class WorkerFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime_.path().empty());
    channel_.SetTransport(LINK_LAN, &transport_);
    board_.Attach(&frame_);
    frame_.SetStatusAcceptedHook([this] { server_->pushRecord.SetLastPushValid(true); });
    frame_.SetLinkLostNotifier([this](uint32_t) { ++losses_; });
    streamer_.SetDoneNotifier([this] { ++dncDone_; });
    CBoardCommands::Register(server_->commands, board_, files_, channel_);
    server_->worker.AttachBoard(&board_, &streamer_);
    server_->worker.Ticks().SetClock(clock_);
    ASSERT_EQ(board_.OpenTarget(2), 1);
    ASSERT_TRUE(client_.Start());
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    server_->Stop();
    client_.Stop();
    std::filesystem::remove_all(runtime_.path() + "/work.wkf");
  }

  // A request sent as the library sends it, and the reply it got (the first
  // record after it that is not a status push).
  Received Request(uint32_t code, const Bytes& payload) {
    const size_t before = client_.count();
    EXPECT_EQ(SendToServer(code, payload).bus, BUS_OK);
    Received reply;
    EXPECT_TRUE(WaitUntil([&] {
      const auto all = client_.received();
      for (size_t i = before; i < all.size(); ++i) {
        if (all[i].code != msg::PUSH_STATUS) {
          reply = all[i];
          return true;
        }
      }
      return false;
    }));
    return reply;
  }

  bool DncActive() {
    CBoardLock::Guard hold(server_->boardLock);
    return board_.IsDncActive() != 0;
  }

  void StartDnc(const Bytes& data) {
    const std::string path = runtime_.path() + "/work.wkf";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    CBoardLock::Guard hold(server_->boardLock);
    ASSERT_EQ(files_.HMI_StartDNCWork(path), 1);
  }

  ScopedRuntimeDir runtime_;
  rig::CManualClock clock_;
  rig::CScriptedTransport transport_{clock_};
  std::unique_ptr<ServerUnderTest> server_ = std::make_unique<ServerUnderTest>();
  CLinkChannel channel_;
  CLinkFrame frame_{channel_, server_->status, clock_};
  CBoard board_;
  CFileTransfer files_{board_, server_->status};
  CDncStreamer streamer_{board_, server_->status};
  FakeWindow client_;
  std::atomic<int> losses_{0};
  std::atomic<int> dncDone_{0};
};

TEST_F(WorkerFaultsTest, ARequestWhoseReplyIsLostIsAnsweredAndTheNextIsServed) {
  Bytes jog(8, 0);
  transport_.Silence();
  const auto t0 = clock_.Now();
  Received r = Request(msg::CMD_JOG, jog);
  EXPECT_EQ(r.code, msg::REPLY_ERROR);
  ASSERT_GE(r.bytes.size(), 4u);
  EXPECT_EQ(LoadI32(r.bytes.data()), -4);
  EXPECT_EQ(clock_.Now() - t0, std::chrono::milliseconds(4000));
  EXPECT_EQ(losses_.load(), 1);
  // Without a link the next one fails at once, without a send.
  const size_t sent = transport_.SendCount();
  r = Request(msg::CMD_JOG, jog);
  EXPECT_EQ(LoadI32(r.bytes.data()), -4);
  EXPECT_EQ(transport_.SendCount(), sent);
  // Reopened by a client, the link serves again.
  r = Request(msg::CMD_OPEN_LINK, U32Payload(2));
  EXPECT_EQ(r.code, msg::REPLY_OK);
  transport_.Answer(ReplyWithStatus(0x3));
  r = Request(msg::CMD_JOG, jog);
  EXPECT_EQ(r.code, msg::REPLY_OK);
}

TEST_F(WorkerFaultsTest, ALostDncRequestIsSentAgainOnceTheLinkIsBack) {
  CDncController controller(transport_);
  controller.LoseDataRequest(10);
  const Bytes data = rig::Pattern(40 * 512 + 100, 1);
  StartDnc(data);
  ASSERT_TRUE(WaitUntil([&] { return !DncActive(); }, 10s));
  EXPECT_EQ(dncDone_.load(), 1);
  EXPECT_TRUE(controller.Data() == data) << "the stream differs from the file";
  EXPECT_EQ(controller.DataRequests(), 41 + 1);  // 41 chunks, one of them twice
  EXPECT_EQ(losses_.load(), 1);
}

// A client opened the link to controller 7 (OpenLink leaves the board's own
// target alone): a DNC stream that loses it reopens the link to 7.
TEST_F(WorkerFaultsTest, ALostDncLinkIsReopenedToTheControllerItWasOpenedTo) {
  EXPECT_EQ(Request(msg::CMD_OPEN_LINK, U32Payload(7)).code, msg::REPLY_OK);
  CDncController controller(transport_);
  controller.LoseDataRequest(3);
  const Bytes data = rig::Pattern(10 * 512, 4);
  StartDnc(data);
  ASSERT_TRUE(WaitUntil([&] { return !DncActive(); }, 10s));
  EXPECT_EQ(dncDone_.load(), 1);
  EXPECT_TRUE(controller.Data() == data);
  const std::vector<uint32_t> opened = transport_.OpenedTargets();
  ASSERT_GE(opened.size(), 3u);  // the board's, the client's, the reconnect's
  EXPECT_EQ(opened.back(), 7u);
}

TEST_F(WorkerFaultsTest, ADncLinkThatStaysLostEndsTheWorkAndLetsTheLockGo) {
  CDncController controller(transport_);
  controller.GoAwayAt(5);
  StartDnc(rig::Pattern(40 * 512, 2));
  const auto t0 = clock_.Now();
  ASSERT_TRUE(WaitUntil([&] { return !DncActive(); }, 20s));
  EXPECT_EQ(dncDone_.load(), 0);
  // Given up after the reconnect time (on the clock of the link).
  EXPECT_GE(clock_.Now() - t0, CDncStreamer::kReconnectGiveUp);
  // The worker serves requests again.
  const Received r = Request(msg::CMD_GET_CLIENT_NUM, {});
  EXPECT_EQ(r.code, msg::REPLY_OK);
}

}  // namespace
}  // namespace tevo::test
