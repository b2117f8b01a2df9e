/*
 * Checks CLinkFrame's frame building without an open link: the exact bytes BuildFrame writes for
 * known payloads, that frames of many sizes sum to zero modulo 256 with the class byte kept, and
 * that every send and receive call fails at once, with no notification, while the channel was
 * never opened. Each frame is read back from SendBuffer for FrameLength bytes by the Frame helper.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server/controller/LinkFrame.h"

namespace tevo {
namespace {

std::vector<uint8_t> Frame(const CLinkFrame& f) {
  return std::vector<uint8_t>(f.SendBuffer(), f.SendBuffer() + f.FrameLength());
}

class LinkFrameBuild : public ::testing::Test {
 protected:
  CLinkChannel channel_;
  CStatusBlock status_;
  CLinkFrame frame_{channel_, status_};
};

TEST_F(LinkFrameBuild, KnownFrames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint8_t cls;
    std::vector<uint8_t> expected;
  };
  // Traced from the first case: four length bytes high byte first (00 00 00 05), a byte 1, class
  // 0x10, the payload, then the checksum: 5 + 1 + 0x10 + 0x0B = 0x21, and 0x100 - 0x21 = 0xDF.
  const Case cases[] = {
      {"status query", {0x0B, 0, 0, 0, 0}, 16, {0, 0, 0, 5, 1, 0x10, 0x0B, 0, 0, 0, 0, 0xDF}},
      {"identity probe", {0xEB}, 16, {0, 0, 0, 1, 1, 0x10, 0xEB, 0x03}},
      {"empty payload", {}, 16, {0, 0, 0, 0, 1, 0x10, 0xEF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_.BuildFrame(int32_t(c.payload.size()), c.payload.data(), c.cls), 0);
    EXPECT_EQ(Frame(frame_), c.expected) << c.name;
  }
}

TEST_F(LinkFrameBuild, EveryFrameSumsToZero) {
  std::vector<uint8_t> payload(1400);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 3);
  for (int32_t n : {1, 2, 255, 256, 1393, 1400}) {
    frame_.BuildFrame(n, payload.data(), 130);
    auto f = Frame(frame_);
    // Seven bytes frame the n payload bytes: four length bytes, two header bytes and the checksum.
    ASSERT_EQ(f.size(), size_t(n) + 7);
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0) << n;
    EXPECT_EQ(f[5], 130);
  }
}

TEST_F(LinkFrameBuild, NoLinkFailsFastWithoutNotification) {
  int notified = 0;
  frame_.SetLinkLostNotifier([&](uint32_t) { ++notified; });
  std::vector<uint8_t> big(1500, 0xAA);
  EXPECT_EQ(frame_.SendCommand(1500, big.data()), -4);
  // N = 1500 is clamped to 1400: the length field reads 00 00 05 78.
  auto f = Frame(frame_);
  ASSERT_EQ(f.size(), 1407u);
  EXPECT_EQ((std::vector<uint8_t>{f[0], f[1], f[2], f[3]}), (std::vector<uint8_t>{0, 0, 5, 0x78}));
  EXPECT_EQ(frame_.Exchange(), -1);
  uint8_t chunk[4] = {1, 2, 3, 4};
  EXPECT_EQ(frame_.SendChunkAwaitAck(4, chunk), -1);
  std::vector<uint8_t> buf(2048);
  EXPECT_EQ(frame_.ReceiveCount(10, buf.data()), -1);
  EXPECT_EQ(notified, 0);
}

}  // namespace
}  // namespace tevo
