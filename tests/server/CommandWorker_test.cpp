// The command worker: result-to-reply mapping with the StatusBlock behind
// every reply, MSG_CMD_DONE with the request code, BoardLock held across a
// request, and the status pushes.

#include <gtest/gtest.h>

#include <new>

#include <memory>

#include "ServerHarness.h"
#include "server/service/ServerEvent.h"

namespace tevo::test {
namespace {

constexpr uint32_t kResultCode = 0x7101;   // returns the i32 at d+0
constexpr uint32_t kPayloadCode = 0x7102;  // returns 1 with an 8-byte reply
constexpr uint32_t kOversizeCode = 0x7103; // returns 1 claiming 925 reply bytes
constexpr uint32_t kThrowingCode = 0x7104; // runs out of memory

class CommandWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime_.path().empty());
    for (uint32_t i = 0; i < msg::kStatusBlockSize; ++i) statusPattern_[i] = uint8_t(0x30 + i);
    server_ = std::make_unique<ServerUnderTest>();
    server_->status.Store(statusPattern_);
    server_->commands.Register(kResultCode, [](CommandContext& c) { return c.I32(0); });
    server_->commands.Register(kPayloadCode, [](CommandContext& c) {
      StoreU32(c.data, 0x11223344);
      StoreU32(c.data + 4, 0x55667788);
      c.replyLength = 8;
      return 1;
    });
    server_->commands.Register(kOversizeCode, [](CommandContext& c) {
      c.replyLength = msg::kMaxReplyPayload + 1;
      return 1;
    });
    server_->commands.Register(kThrowingCode, [](CommandContext&) -> int32_t { throw std::bad_alloc(); });
    ASSERT_TRUE(client_.Start());
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    server_->Stop();
    client_.Stop();
  }

  // Sends one request and returns the reply the client received for it.
  Received RoundTrip(uint32_t code, const std::vector<uint8_t>& payload) {
    const size_t before = client_.count();
    const SendResult r = SendToServer(code, payload);
    EXPECT_EQ(r.bus, BUS_OK);
    EXPECT_EQ(r.handler, 0);
    if (!client_.WaitFor(before + 1)) return {};
    return client_.received()[before];
  }

  bool EndsWithStatus(const Received& r) {
    if (r.bytes.size() < msg::kStatusBlockSize) return false;
    return std::equal(statusPattern_, statusPattern_ + msg::kStatusBlockSize,
                      r.bytes.end() - msg::kStatusBlockSize);
  }

  ScopedRuntimeDir runtime_;
  uint8_t statusPattern_[msg::kStatusBlockSize];
  std::unique_ptr<ServerUnderTest> server_;
  FakeWindow client_;
};

TEST_F(CommandWorkerTest, ResultsMapToReplyCodesWithTheStatusBlockBehind) {
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> payload;
    uint32_t replyCode;
    size_t replyLength;
    bool hasValue;  // d+0 carries `value`
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"unknown code", 0x7FFF, {}, msg::REPLY_FAIL, 104, true, -1},
      {"code 0x20009 is not in the table", 0x20009, {}, msg::REPLY_FAIL, 104, true, -1},
      {"handler fails", kResultCode, U32Payload(uint32_t(-1)), msg::REPLY_FAIL, 104, true, -1},
      {"handler error -4", kResultCode, U32Payload(uint32_t(-4)), msg::REPLY_ERROR, 104, true, -4},
      {"handler error -2", kResultCode, U32Payload(uint32_t(-2)), msg::REPLY_ERROR, 104, true, -2},
      {"handler result 0 is an error", kResultCode, U32Payload(0), msg::REPLY_ERROR, 104, true, 0},
      {"handler done, no payload", kResultCode, U32Payload(1), msg::REPLY_OK, 100, false, 0},
      {"handler done with 8 bytes", kPayloadCode, {}, msg::REPLY_OK, 108, true, 0x11223344},
      {"reply too long for the slot", kOversizeCode, {}, msg::REPLY_FAIL, 104, true, -1},
      // The worker goes on serving: the request fails, the next one runs.
      {"handler runs out of memory", kThrowingCode, {}, msg::REPLY_FAIL, 104, true, -1},
      {"and the next request is served", kPayloadCode, {}, msg::REPLY_OK, 108, true, 0x11223344},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Received r = RoundTrip(c.code, c.payload);
    EXPECT_EQ(r.code, c.replyCode);
    ASSERT_EQ(r.bytes.size(), c.replyLength);
    if (c.hasValue) {
      EXPECT_EQ(LoadI32(r.bytes.data()), c.value);
    }
    EXPECT_TRUE(EndsWithStatus(r));
    EXPECT_TRUE(WaitUntil([&] { return !server_->mailbox.Busy(); }));
  }
  EXPECT_EQ(LoadU32(client_.received()[7].bytes.data() + 4), 0x55667788u);
}

TEST_F(CommandWorkerTest, CmdDonePostedWithTheRequestCode) {
  // None of these has a handler yet; each is answered and reported all the
  // same. The worker's posts reach the window in order, so the line-less
  // HMI_Stop between them would show up if it logged anything.
  const uint32_t codes[] = {msg::CMD_SET_LINK_TYPE, msg::CMD_STOP, msg::CMD_OPEN_LINK,
                            msg::CMD_CLOSE_LINK};
  for (uint32_t code : codes) RoundTrip(code, U32Payload(0));
  const std::vector<std::string> expected = {"Set link done\r\n", "Open link done\r\n",
                                             "close link done\r\n"};
  ASSERT_TRUE(WaitUntil([&] { return server_->logs().size() >= expected.size(); }));
  EXPECT_EQ(server_->logs(), expected);
}

TEST_F(CommandWorkerTest, RequestWaitsForBoardLockAndHoldsItUntilAnswered) {
  server_->boardLock.Wait();  // as a window-thread controller call would
  EXPECT_EQ(SendToServer(kPayloadCode, {}).handler, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(client_.count(), 0u);
  EXPECT_TRUE(server_->mailbox.Busy());

  server_->boardLock.Set();
  ASSERT_TRUE(client_.WaitFor(1));
  // Taken back once the worker is through with the request.
  ASSERT_TRUE(WaitUntil([&] { return !server_->mailbox.Busy(); }));
  ASSERT_TRUE(WaitUntil([&] { return server_->boardLock.TryWait(); }));
  server_->boardLock.Set();
}

TEST_F(CommandWorkerTest, TickCounterIsResetAfterARequest) {
  CTickClock& ticks = server_->worker.Ticks();
  EXPECT_EQ(ticks.Ticks(), 0u);  // not counting until the timer is started
  ticks.Start();
  ASSERT_TRUE(WaitUntil([&] { return ticks.Ticks() >= 60; }));
  RoundTrip(kPayloadCode, {});
  // Reset once the reply was sent (just after the client took it).
  EXPECT_TRUE(WaitUntil([&] { return ticks.Ticks() < 60; }));
}

TEST_F(CommandWorkerTest, StatusPushValidThenOneStalePush) {
  CStatusPushRecord& push = server_->pushRecord;
  CStatusBlock& status = server_->status;

  EXPECT_EQ(push.PushStaleOnce(status, server_->sender), 1);  // nothing pushed yet
  EXPECT_EQ(push.PushValid(status, server_->sender), 0);
  EXPECT_EQ(push.PushStaleOnce(status, server_->sender), 0);
  EXPECT_EQ(push.PushStaleOnce(status, server_->sender), 1);  // only once

  ASSERT_TRUE(client_.WaitFor(2));
  const auto got = client_.received();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    EXPECT_EQ(r.code, msg::PUSH_STATUS);
    ASSERT_EQ(r.bytes.size(), msg::kStatusBlockSize);
  }
  EXPECT_EQ(got[0].bytes[msg::kStatusValidOffset], 1);
  EXPECT_EQ(got[1].bytes[msg::kStatusValidOffset], 0);
  EXPECT_FALSE(push.LastPushValid());
  EXPECT_FALSE(status.Valid());
}

TEST(CommandWorkerStandalone, PushWithoutClientWindowReportsTheDrop) {
  ScopedRuntimeDir runtime;
  CStatusBlock status;
  CStatusPushRecord push;
  CReplySender sender;
  EXPECT_EQ(push.PushValid(status, sender), -1);
  EXPECT_TRUE(push.LastPushValid());
  EXPECT_TRUE(status.Valid());
}

}  // namespace
}  // namespace tevo::test
