// The reply handler over its own state, without a window: how each record
// kind splits into status and payload, and that no record reaches past the
// reply buffer or the status area.

#include "client/ReplyHandler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "server/service/MessageFormat.h"

namespace tevo::client {
namespace {

constexpr uint8_t kPrefill = 0xEE;
constexpr uint32_t kSomeReply = 0x12345678;  // a code the handler does not know

struct HandlerCase {
  const char* name;
  int32_t statusLength;  // L before the record
  uint32_t code;
  size_t length;         // data bytes; data[i] = i * 7 + 1
  // Expected afterwards:
  int32_t arrived;
  int32_t replyLength;
  long statusFrom;       // offset of data copied to the status area; -1: untouched
  size_t statusBytes;    // how many bytes were copied there
  int32_t statusLengthAfter;
};

uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 7 + 1); }

const HandlerCase kCases[] = {
    {"push overwrites status", 100, msg::PUSH_STATUS, 100, 0, 0, 0, 100, 100},
    {"push longer than the area is cut at 4048", 100, msg::PUSH_STATUS, 5000, 0, 0, 0, 4048, 100},
    {"push before handshake", 0, msg::PUSH_STATUS, 60, 0, 0, 0, 60, 0},
    {"status length learnt", 0, msg::REPLY_STATUS_LEN, 4, 0, 0, -1, 0, int32_t(0x160F0801)},
    {"short status length ignored", 100, msg::REPLY_STATUS_LEN, 3, 0, 0, -1, 0, 100},
    {"ok reply: payload then trailer", 100, msg::REPLY_OK, 104, 1, 4, 4, 100, 100},
    {"reply of exactly L: empty payload", 100, msg::REPLY_OK, 100, 1, 0, 0, 100, 100},
    {"reply shorter than L: all payload, no status", 100, msg::REPLY_FAIL, 50, 1, 50, -1, 0, 100},
    {"before handshake: all payload", 0, msg::REPLY_OK, 104, 1, 104, -1, 0, 0},
    {"payload above 1024 kept to the buffer", 100, msg::REPLY_OK, 2000, 1, 1024, 1900, 100, 100},
    {"trailer above the area cut at 4048", 5000, msg::REPLY_ERROR, 6000, 1, 1000, 1000, 4048, 5000},
    {"unknown code is still a reply", 100, kSomeReply, 108, 1, 8, 8, 100, 100},
    {"negative L: not a reply", -1, msg::REPLY_OK, 104, 0, 0, -1, 0, -1},
    {"empty record before handshake", 0, msg::REPLY_OK, 0, 1, 0, -1, 0, 0},
};

class ReplyHandlerTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(ReplyHandlerTest, SplitsRecord) {
  const HandlerCase& c = GetParam();
  ClientContext context;
  CStatusArea status;
  std::vector<uint8_t> initial(CStatusArea::kSize, kPrefill);
  status.Overwrite(initial.data(), initial.size());
  status.SetStatusLength(c.statusLength);
  std::memset(context.reply, kPrefill, sizeof context.reply);

  // Exactly `length` bytes on the heap, so a read past them is caught by ASan.
  std::vector<uint8_t> data(c.length);
  for (size_t i = 0; i < data.size(); ++i) data[i] = Pattern(i);
  HandleReply(context, status, c.code, data.empty() ? nullptr : data.data(), data.size());

  EXPECT_EQ(context.replyArrived, c.arrived);
  EXPECT_EQ(context.replyLength, c.replyLength);
  if (c.arrived) {
    EXPECT_EQ(context.replyCode, c.code);
  }
  EXPECT_EQ(status.StatusLength(), c.statusLengthAfter);

  for (int32_t i = 0; i < c.replyLength; ++i) ASSERT_EQ(context.reply[i], Pattern(i)) << "reply byte " << i;

  std::vector<uint8_t> now(CStatusArea::kSize);
  status.Read(now.data(), now.size());
  for (size_t i = 0; i < now.size(); ++i) {
    const bool copied = c.statusFrom >= 0 && i < c.statusBytes;
    const uint8_t want = copied ? Pattern(static_cast<size_t>(c.statusFrom) + i) : kPrefill;
    ASSERT_EQ(now[i], want) << "status byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Records, ReplyHandlerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A status push between two replies does not disturb the reply already taken.
TEST(ReplyHandler, PushKeepsTakenReply) {
  ClientContext context;
  CStatusArea status;
  status.SetStatusLength(4);
  const uint8_t reply[] = {9, 8, 7, 6, 1, 2, 3, 4};
  HandleReply(context, status, msg::REPLY_OK, reply, sizeof reply);
  const uint8_t push[] = {0xAA, 0xAA};
  HandleReply(context, status, msg::PUSH_STATUS, push, sizeof push);

  EXPECT_EQ(context.replyArrived, 1);
  EXPECT_EQ(context.replyCode, msg::REPLY_OK);
  ASSERT_EQ(context.replyLength, 4);
  EXPECT_EQ(context.reply[0], 9);
  uint8_t now[5];
  status.Read(now, sizeof now);
  EXPECT_EQ(now[0], 0xAA);
  EXPECT_EQ(now[1], 0xAA);
  EXPECT_EQ(now[2], 3);  // left from the reply's trailer
  EXPECT_EQ(now[3], 4);
}

}  // namespace
}  // namespace tevo::client
