// The link layer against the controller simulator, over LAN (loopback) and
// over a pseudo-terminal.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/controller/LinkFrame.h"
#include "sim/ControllerSim.h"
#include "tests/support/LinkRig.h"

namespace tevo {
namespace {

using sim::CControllerSim;
using sim::Fault;

const std::vector<uint8_t> kStatusQuery = {0x0B, 0, 0, 0, 0};

// Bytes count up from start and wrap past 255, so any shifted or lost byte shows in a comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t start) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(start + i);
  return v;
}



class LinkFrameTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // Hooks are installed before the link opens so no notification is missed; the parameter picks
  // both the channel type and how the simulator is attached, and an empty string from
  // ConnectSimulator means it connected.
  void SetUp() override {
    frame_.SetLinkLostNotifier([this](uint32_t target) {
      ++lost_;
      lostTarget_ = target;
    });
    frame_.SetStatusAcceptedHook([this] { ++accepted_; });
    channel_.SetType(GetParam());
    ASSERT_EQ(rig::ConnectSimulator(channel_, sim_, GetParam()), "");
    ASSERT_EQ(channel_.Open(kTarget), 1);
    ASSERT_EQ(channel_.State(), 0u);
  }

  static constexpr uint32_t kTarget = 7;
  CLinkChannel channel_;
  CStatusBlock status_;
  CLinkFrame frame_{channel_, status_};
  CControllerSim sim_{CControllerSim::Options{0xA1B2C3D4, int8_t(kTarget), 0, false}};
  std::atomic<int> lost_{0};
  std::atomic<uint32_t> lostTarget_{0};
  std::atomic<int> accepted_{0};
};

TEST_P(LinkFrameTest, StatusQueryRefreshesTheStatusBlock) {
  sim_.SetStatusWord(0x00000103);
  // SendCommand returns 1 only after a reply was accepted and its status taken; the accepted hook
  // fires once per such reply.
  ASSERT_EQ(frame_.SendCommand(int32_t(kStatusQuery.size()), kStatusQuery.data()), 1);
  EXPECT_EQ(status_.FirstWord(), 0x103u);
  EXPECT_TRUE(status_.Valid());
  EXPECT_EQ(accepted_.load(), 1);
  // The payload starts at byte 0: N = 104, then the status record.
  EXPECT_EQ(frame_.ReplyLength(), 104);
  EXPECT_EQ(frame_.ReplyPayload()[0], 104);
  EXPECT_EQ(frame_.ReplyPayload()[4], 0x03);
  ASSERT_TRUE(sim_.WaitForRequests(1, 1000));
  EXPECT_EQ(sim_.Requests()[0].payload, kStatusQuery);
  EXPECT_EQ(lost_.load(), 0);
}

TEST_P(LinkFrameTest, LargestReplyPayloadIsAccepted) {
  const auto big = Pattern(700, 1);
  // The simulator gives this payload for commands whose first byte is 10, as jog's is; 700 bytes
  // is the largest reply payload accepted.
  sim_.SetReplyPayload(10, big);
  const uint8_t jog[9] = {10, 0, 0, 0, 0, 0, 0, 0xA0, 0x40};
  ASSERT_EQ(frame_.SendCommand(9, jog), 1);
  EXPECT_EQ(frame_.ReplyLength(), 700);
  EXPECT_EQ(std::vector<uint8_t>(frame_.ReplyPayload(), frame_.ReplyPayload() + 700), big);
}

TEST_P(LinkFrameTest, RefusalKeepsTheStatusAndLeavesThePayloadInPlace) {
  sim_.RefuseOp(2, 5);
  sim_.SetStatusWord(0x42);
  const uint8_t stop[1] = {2};
  frame_.BuildFrame(1, stop, CLinkFrame::kClassGeneral);
  // Exchange sends the frame just built and returns 0 for a reply carrying a nonzero flag, yet
  // that reply's status is still taken.
  ASSERT_EQ(frame_.Exchange(), 0);
  EXPECT_EQ(status_.FirstWord(), 0x42u);
  // Not moved: the buffer still begins with the reply's length field (L = 0).
  EXPECT_EQ(frame_.ReplyPayload()[0], 0);
  EXPECT_EQ(frame_.ReplyPayload()[6], 5);  // the flag byte where it arrived
  EXPECT_EQ(frame_.TakeReplyFlag(), 5);
  EXPECT_EQ(frame_.TakeReplyFlag(), 0);
  // SendCommand turns the same refusal into -1 without counting a lost link.
  EXPECT_EQ(frame_.SendCommand(1, stop), -1);
  EXPECT_EQ(lost_.load(), 0);
}

TEST_P(LinkFrameTest, StatusTrailerLengths) {
  // S = 300: only the block's 100 bytes are refreshed.
  sim_.SetStatusBytes(Pattern(300, 0x10));
  ASSERT_EQ(frame_.SendCommand(int32_t(kStatusQuery.size()) - 4, kStatusQuery.data()), 1);
  auto block = status_.Snapshot();
  EXPECT_EQ(block[0], 0x10);
  EXPECT_EQ(block[99], uint8_t(0x10 + 99));
  // S = 0: the contents stay, but the block is marked valid again.
  status_.SetValid(false);
  sim_.SetStatusBytes({});
  const int before = accepted_.load();
  // The accepted hook counts this reply although it brought no status bytes.
  ASSERT_EQ(frame_.SendCommand(1, kStatusQuery.data()), 1);
  auto again = status_.Snapshot();
  EXPECT_EQ(again[0], 0x10);
  EXPECT_EQ(again[99], uint8_t(0x10 + 99));
  EXPECT_TRUE(status_.Valid());
  EXPECT_EQ(accepted_.load(), before + 1);
}

TEST_P(LinkFrameTest, ReplyAbove700IsDroppedAndTheExchangeTimesOutOnce) {
  // The one reply says L = 701: dropped; nothing better comes.
  sim_.SetFault(Fault::kBadLength, 0, 1);
  const uint8_t pause[1] = {4};
  const auto started = std::chrono::steady_clock::now();
  // -4 comes only once the wait for a usable reply runs out, close to three seconds as the timing
  // check shows; the loss is reported once, with the open target.
  ASSERT_EQ(frame_.SendCommand(1, pause), -4);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
  EXPECT_EQ(lost_.load(), 1);
  EXPECT_EQ(lostTarget_.load(), kTarget);
  EXPECT_EQ(channel_.State(), kErrNoLink);
  EXPECT_EQ(channel_.Target(), kTarget);  // kept for the reopen
  // Later commands fail at once, with no further notification.
  const auto t0 = std::chrono::steady_clock::now();
  // The channel state is now kErrNoLink, so the send fails without waiting.
  EXPECT_EQ(frame_.SendCommand(1, pause), -4);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(lost_.load(), 1);
  // After a reopen the link works again.
  ASSERT_EQ(channel_.Open(kTarget), 1);
  EXPECT_EQ(frame_.SendCommand(1, pause), 1);
}

TEST_P(LinkFrameTest, ReceiveCountTakesSeveralReceptionsThenAcknowledgesOnce) {
  const size_t discardedBefore = sim_.DiscardedBytes();
  const auto first = Pattern(200, 0);
  const auto second = Pattern(312, 200);
  // Two raw writes 30 ms apart, so the 512 bytes arrive in at least two receptions that
  // ReceiveCount must join.
  std::thread feeder([&] {
    sim_.SendRaw(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sim_.SendRaw(second);
  });
  std::vector<uint8_t> buffer(512 + 1400);
  EXPECT_EQ(frame_.ReceiveCount(512, buffer.data()), 1);
  feeder.join();
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), expected);
  // The one 0x16 reaches the controller as a byte outside any frame.
  for (int i = 0; i < 200 && sim_.DiscardedBytes() == discardedBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above polls for up to about a second (200 times 5 ms); exactly one more discarded
  // byte means the acknowledgement went out once, not per reception.
  EXPECT_EQ(sim_.DiscardedBytes(), discardedBefore + 1);
}

TEST_P(LinkFrameTest, ChunkIsAcknowledgedByAnyAnswer) {
  // A frame sent as a raw chunk: the controller answers it, which acknowledges.
  frame_.BuildFrame(1, kStatusQuery.data(), CLinkFrame::kClassGeneral);
  std::vector<uint8_t> chunk(frame_.SendBuffer(), frame_.SendBuffer() + frame_.FrameLength());
  EXPECT_EQ(frame_.SendChunkAwaitAck(int32_t(chunk.size()), chunk.data()), 1);
  EXPECT_EQ(lost_.load(), 0);
}

TEST_P(LinkFrameTest, ControllerGoneLosesTheLinkOnce) {
  sim_.SetFault(Fault::kDisconnect, 0);
  ASSERT_TRUE(sim_.WaitForDisconnect(2000));
  // The first failure reports the loss; the second, on a link already lost, must not report it
  // again.
  EXPECT_EQ(frame_.SendCommand(1, kStatusQuery.data()), -4);
  EXPECT_EQ(lost_.load(), 1);
  EXPECT_EQ(frame_.SendCommand(1, kStatusQuery.data()), -4);
  EXPECT_EQ(lost_.load(), 1);
}

// Each parameterised test runs once over loopback LAN and once over the pseudo-terminal, named Lan
// and Serial.
INSTANTIATE_TEST_SUITE_P(Transports, LinkFrameTest, ::testing::Values(LINK_LAN, LINK_USB),
                         [](const auto& info) { return info.param == LINK_LAN ? "Lan" : "Serial"; });

TEST(LinkFrameLan, PayloadTheLanTransportRefusesLosesTheLink) {
  CLinkChannel channel;
  CStatusBlock status;
  CLinkFrame frame(channel, status);
  int lost = 0;
  frame.SetLinkLostNotifier([&](uint32_t) { ++lost; });
  channel.Lan().SetHooks(rig::QuietLoopbackHooks());
  // The LAN side listens first and the simulator connects to its port on loopback; the loop below
  // waits up to 2.5 s (500 times 5 ms) for exactly one client.
  ASSERT_EQ(channel.Lan().Net_Init(0), 0);
  CControllerSim sim(CControllerSim::Options{5, 3, 0, false});
  ASSERT_TRUE(sim.StartLan("127.0.0.1", channel.Lan().Port()));
  int32_t count = 0;
  for (int i = 0; i < 500 && count != 1; ++i) {
    channel.Lan().Net_GetClientCount(&count);
    if (count != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(channel.Open(3), 1);
  std::vector<uint8_t> payload(1400, 0);
  payload[0] = 11;
  // 1393 payload bytes make a 1400-byte frame, the most one LAN send takes.
  EXPECT_EQ(frame.SendCommand(1393, payload.data()), 1);
  // 1400 payload bytes make a 1407-byte frame, beyond what one LAN send takes, so this fails with
  // -4 and the link counts as lost once.
  EXPECT_EQ(frame.SendCommand(1400, payload.data()), -4);
  EXPECT_EQ(lost, 1);
}

}  // namespace
}  // namespace tevo
