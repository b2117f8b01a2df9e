// Progress pushes in the reply handler: the percentage is taken, bounded to
// its 4 bytes and to 0..100, and the push never passes for a reply.

#include "client/ReplyHandler.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/service/MessageFormat.h"

namespace tevo::client {
namespace {

struct ProgressCase {
  const char* name;
  std::vector<uint8_t> data;
  int32_t before;
  int32_t after;
};

TEST(TransferProgress, PushSetsThePercentAndIsNeverAReply) {
  const ProgressCase cases[] = {
      {"percent taken", {42, 0, 0, 0}, 10, 42},
      {"100 taken", {100, 0, 0, 0}, 10, 100},
      {"0 taken", {0, 0, 0, 0}, 55, 0},
      {"bytes behind the u32 ignored", {7, 0, 0, 0, 0xFF, 0xFF}, -1, 7},
      {"shorter than 4 bytes ignored", {50, 0, 0}, 10, 10},
      {"empty ignored", {}, 10, 10},
      {"above 100 is no percentage", {101, 0, 0, 0}, 10, 10},
      {"negative as u32 ignored", {0xFF, 0xFF, 0xFF, 0xFF}, 10, 10},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClientContext context;
    CStatusArea status;
    status.SetStatusLength(100);
    CTransferProgress progress;
    progress.Set(c.before);
    // On the heap with exactly its bytes, so a read past them is caught.
    std::vector<uint8_t> data(c.data);
    HandleReply(context, status, msg::PUSH_PROGRESS, data.empty() ? nullptr : data.data(), data.size(), &progress);
    EXPECT_EQ(progress.Percent(), c.after);
    EXPECT_EQ(context.replyArrived, 0);
    EXPECT_EQ(status.StatusLength(), 100);
    uint8_t head[4] = {1, 1, 1, 1};
    status.Read(head, sizeof head);
    EXPECT_EQ(head[0], 0);  // the status area is left alone
  }
}

// Without a progress object (a window made without one) the push is still
// not a reply.
TEST(TransferProgress, PushWithoutProgressObjectIsDropped) {
  ClientContext context;
  CStatusArea status;
  status.SetStatusLength(0);
  const uint8_t data[4] = {50, 0, 0, 0};
  HandleReply(context, status, msg::PUSH_PROGRESS, data, sizeof data);
  EXPECT_EQ(context.replyArrived, 0);
}

}  // namespace
}  // namespace tevo::client
