// The pending-piece queue of one LAN controller.

#include "server/transport/LanClient.h"

#include <gtest/gtest.h>

#include <vector>

namespace tevo {
namespace {

class LanClientTest : public ::testing::Test {
 protected:
  LanIdent ident_;
  CLanClient client_{CTcpSocket(), Ipv4Endpoint{}, ident_};
};

TEST_F(LanClientTest, BoundedQueueDropsTheOldestPiecesFirst) {
  // 1500-byte pieces numbered by their first byte; 800 of them are more than
  // the megabyte a controller that is not the link target may keep.
  std::vector<uint8_t> piece(1500);
  size_t droppedTotal = 0;
  for (int i = 0; i < 800; ++i) {
    piece[0] = uint8_t(i);
    piece[1] = uint8_t(i >> 8);
    size_t dropped = 0;
    ASSERT_TRUE(client_.Append(piece.data(), piece.size(), true, &dropped));
    droppedTotal += dropped;
  }
  const size_t kept = CLanClient::kMaxPendingBytes / piece.size();  // 699
  EXPECT_EQ(droppedTotal, 800 - kept);
  // The oldest that is left is the first one after those dropped.
  std::vector<uint8_t> out(1500);
  ASSERT_EQ(client_.Take(out.data(), int32_t(out.size())), 1500);
  const int first = out[0] | out[1] << 8;
  EXPECT_EQ(first, int(800 - kept));
  size_t left = 0;
  while (client_.Take(out.data(), int32_t(out.size())) > 0) ++left;
  EXPECT_EQ(left, kept - 1);
}

TEST_F(LanClientTest, APieceLargerThanTheBufferComesInPartsInOrder) {
  std::vector<uint8_t> piece(1500);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t(i * 7);
  ASSERT_TRUE(client_.Append(piece.data(), piece.size()));
  const std::vector<uint8_t> next = {0xAB, 0xCD};
  ASSERT_TRUE(client_.Append(next.data(), next.size()));
  std::vector<uint8_t> got;
  std::vector<uint8_t> out(1400);
  for (int n; (n = client_.Take(out.data(), 1400)) > 0;) got.insert(got.end(), out.begin(), out.begin() + n);
  std::vector<uint8_t> expected = piece;
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(got, expected);
}

TEST_F(LanClientTest, LinkTargetQueueIsNotBounded) {
  std::vector<uint8_t> piece(1500, 1);
  size_t droppedTotal = 0;
  for (int i = 0; i < 800; ++i) {
    size_t dropped = 0;
    ASSERT_TRUE(client_.Append(piece.data(), piece.size(), false, &dropped));
    droppedTotal += dropped;
  }
  EXPECT_EQ(droppedTotal, 0u);
}

}  // namespace
}  // namespace tevo
