// The request slot in a running server: arrival order, direct answers that do
// not wait for the slot, refused records, and a missing client window.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "ServerHarness.h"

namespace tevo::test {
namespace {

constexpr uint32_t kBlockCode = 0x7001;   // holds the worker until the gate opens
constexpr uint32_t kRecordCode = 0x7002;  // records d+0 and the length, in run order

class RequestMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime_.path().empty());
    for (uint32_t i = 0; i < msg::kStatusBlockSize; ++i) statusPattern_[i] = uint8_t(0xA0 + i);
    server_ = std::make_unique<ServerUnderTest>();
    server_->status.Store(statusPattern_);
    server_->commands.Register(kBlockCode, [this](CommandContext&) {
      blockEntered_.Open();
      gate_.Wait();
      return 1;
    });
    server_->commands.Register(kRecordCode, [this](CommandContext& c) {
      std::lock_guard<std::mutex> lock(runMutex_);
      runOrder_.push_back(c.length >= 4 ? c.U32(0) : 0);
      runLengths_.push_back(c.length);
      return 1;
    });
  }

  void TearDown() override {
    gate_.Open();
    server_->Stop();
    client_.Stop();
  }

  // Sends kBlockCode and waits until the worker runs it.
  void HoldWorker() {
    const SendResult r = SendToServer(kBlockCode, {});
    ASSERT_EQ(r.bus, BUS_OK);
    blockEntered_.Wait();
  }

  std::vector<uint32_t> runOrder() {
    std::lock_guard<std::mutex> lock(runMutex_);
    return runOrder_;
  }
  std::vector<uint32_t> runLengths() {
    std::lock_guard<std::mutex> lock(runMutex_);
    return runLengths_;
  }

  ScopedRuntimeDir runtime_;
  uint8_t statusPattern_[msg::kStatusBlockSize];
  std::unique_ptr<ServerUnderTest> server_;
  FakeWindow client_;
  Gate gate_;
  Gate blockEntered_;
  std::mutex runMutex_;  // guards runOrder_, runLengths_
  std::vector<uint32_t> runOrder_;
  std::vector<uint32_t> runLengths_;
};

TEST_F(RequestMailboxTest, SendersQueuedBehindARunningRequestRunInArrivalOrder) {
  ASSERT_TRUE(client_.Start());
  ASSERT_TRUE(server_->Start());
  HoldWorker();

  constexpr uint32_t kSenders = 5;
  std::vector<std::thread> senders;
  std::vector<SendResult> results(kSenders + 1);
  std::unique_ptr<std::atomic<bool>[]> returned(new std::atomic<bool>[kSenders + 1]);
  for (uint32_t i = 1; i <= kSenders; ++i) {
    returned[i] = false;
    senders.emplace_back([&, i] {
      results[i] = SendToServer(kRecordCode, U32Payload(i));
      returned[i] = true;
    });
    // Each sender is queued before the next one starts, so arrival order is i.
    ASSERT_TRUE(WaitUntil([&] { return server_->mailbox.WaitingCount() == i; })) << i;
  }
  // The window thread is not held: it still answers directly while they wait.
  EXPECT_EQ(SendToServer(msg::REQ_HELLO, {}).bus, BUS_OK);
  // Every queued sender is still blocked in its send.
  for (uint32_t i = 1; i <= kSenders; ++i) EXPECT_FALSE(returned[i]) << i;

  gate_.Open();
  for (auto& t : senders) t.join();
  for (uint32_t i = 1; i <= kSenders; ++i) {
    EXPECT_EQ(results[i].bus, BUS_OK) << i;
    EXPECT_EQ(results[i].handler, 0) << i;
  }
  // A sender returns once its request is in the slot; the reply comes after
  // it ran. Hello reply, the held request's reply, then one per sender.
  ASSERT_TRUE(client_.WaitFor(2 + kSenders));
  EXPECT_EQ(runOrder(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(server_->mailbox.WaitingCount(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return !server_->mailbox.Busy(); }));
}

TEST_F(RequestMailboxTest, DirectAnswersDoNotWaitForTheSlot) {
  ASSERT_TRUE(client_.Start());
  ASSERT_TRUE(server_->Start());
  HoldWorker();

  ASSERT_EQ(SendToServer(msg::CMD_GET_SERVER_VERSION, {}).bus, BUS_OK);
  ASSERT_EQ(SendToServer(msg::REQ_HELLO, {}).bus, BUS_OK);
  ASSERT_TRUE(client_.WaitFor(2));
  const auto got = client_.received();

  // Version: REPLY_OK, the packed version, then the StatusBlock (104 bytes).
  EXPECT_EQ(got[0].code, msg::REPLY_OK);
  ASSERT_EQ(got[0].bytes.size(), msg::kVersionReplySize);
  EXPECT_EQ(LoadU32(got[0].bytes.data()), ServerUnderTest::kVersion);
  EXPECT_TRUE(std::equal(statusPattern_, statusPattern_ + msg::kStatusBlockSize,
                         got[0].bytes.begin() + 4));
  EXPECT_TRUE(server_->HasLog("GetServer Version done\r\n"));

  // Hello: the status length alone, no StatusBlock behind it.
  EXPECT_EQ(got[1].code, msg::REPLY_STATUS_LEN);
  ASSERT_EQ(got[1].bytes.size(), 4u);
  EXPECT_EQ(LoadI32(got[1].bytes.data()), 100);

  // The running request was not disturbed: its reply comes after the gate.
  gate_.Open();
  ASSERT_TRUE(client_.WaitFor(3));
  const auto third = client_.received()[2];
  EXPECT_EQ(third.code, msg::REPLY_OK);
  EXPECT_EQ(third.bytes.size(), msg::kStatusBlockSize);
}

TEST_F(RequestMailboxTest, RecordAboveTheLimitIsRefusedAndTheServerKeepsServing) {
  ASSERT_TRUE(client_.Start());
  ASSERT_TRUE(server_->Start());

  const std::vector<uint8_t> tooLong(msg::kMaxRequestPayload + 1, 0x11);
  const SendResult refused = SendToServer(kRecordCode, tooLong);
  EXPECT_EQ(refused.bus, BUS_OK);
  EXPECT_EQ(refused.handler, -1);
  EXPECT_FALSE(server_->mailbox.Busy());
  const auto logs = server_->logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("refused"), std::string::npos) << logs[0];

  // The longest allowed record is served whole.
  std::vector<uint8_t> longest(msg::kMaxRequestPayload, 0x22);
  StoreU32(longest.data(), 42);
  const SendResult served = SendToServer(kRecordCode, longest);
  EXPECT_EQ(served.handler, 0);
  ASSERT_TRUE(client_.WaitFor(1));
  EXPECT_EQ(client_.received()[0].code, msg::REPLY_OK);
  EXPECT_EQ(runOrder(), std::vector<uint32_t>{42});
  EXPECT_EQ(runLengths(), std::vector<uint32_t>{msg::kMaxRequestPayload});
}

TEST_F(RequestMailboxTest, WithoutAClientWindowTheSlotIsFreedAndTheNextRequestServed) {
  ASSERT_TRUE(server_->Start());

  EXPECT_EQ(SendToServer(0x7FFF, {}).handler, 0);
  ASSERT_TRUE(WaitUntil([&] { return !server_->mailbox.Busy(); }));
  EXPECT_EQ(SendToServer(msg::CMD_GET_SERVER_VERSION, {}).bus, BUS_OK);
  // A queued request behind one whose reply is dropped still runs.
  EXPECT_EQ(SendToServer(kRecordCode, U32Payload(7)).handler, 0);
  ASSERT_TRUE(WaitUntil([&] { return runOrder().size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return !server_->mailbox.Busy(); }));

  ASSERT_TRUE(client_.Start());
  EXPECT_EQ(SendToServer(kRecordCode, U32Payload(8)).handler, 0);
  ASSERT_TRUE(client_.WaitFor(1));
  EXPECT_EQ(client_.received()[0].code, msg::REPLY_OK);
  EXPECT_EQ(runOrder(), (std::vector<uint32_t>{7, 8}));
}

}  // namespace
}  // namespace tevo::test
