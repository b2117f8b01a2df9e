// How armed faults turn into the plan for each reply, and how their counts run out.

#include "sim/FaultSet.h"

#include <gtest/gtest.h>

namespace tevo::sim {
namespace {

TEST(FaultSetTest, CountsRunOut) {
  CFaultSet set;
  // A count of 2 makes the fault act on two replies; -1 keeps it armed until Set is called again
  // with count 0. Each Take(false) uses one count from every armed fault it applies.
  set.Set(Fault::kBadChecksum, 0, 2);
  set.Set(Fault::kLate, 30, -1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ReplyPlan p = set.Take(false);
    EXPECT_EQ(p.shape.corruptChecksum, i < 2);
    EXPECT_EQ(p.delayMs, 30) << "until cleared";
  }
  EXPECT_FALSE(set.Active(Fault::kBadChecksum));
  set.Set(Fault::kLate, 30, 0);
  EXPECT_FALSE(set.Active(Fault::kLate)) << "count 0 disarms";
}

// When a reply is dropped, the split armed alongside it is not used. Its single count carries over
// to the next reply.
TEST(FaultSetTest, NoAnswerWinsAndUsesOnlyItsOwnCount) {
  CFaultSet set;
  set.Set(Fault::kNoAnswer, 0, 1);
  set.Set(Fault::kSplit, 0, 1);
  ReplyPlan p = set.Take(false);
  EXPECT_TRUE(p.drop);
  EXPECT_FALSE(p.split);
  p = set.Take(false);
  EXPECT_FALSE(p.drop);
  EXPECT_TRUE(p.split) << "the dropped reply did not use the split";
}

TEST(FaultSetTest, MergeIsNotUsedWhileAReplyIsHeld) {
  CFaultSet set;
  set.Set(Fault::kMerge, 0, 1);
  // Take(true) signals that a reply is being held, so merge is skipped and stays armed. The
  // following Take(false) uses it and disarms it.
  EXPECT_FALSE(set.Take(true).merge);
  EXPECT_TRUE(set.Active(Fault::kMerge));
  EXPECT_TRUE(set.Take(false).merge);
  EXPECT_FALSE(set.Active(Fault::kMerge));
}

TEST(FaultSetTest, ParametersAndDefaults) {
  struct Case {
    Fault fault;
    int param;
    void (*check)(const ReplyPlan&);
  };
  // A parameter of 0 selects each fault's default: split at 0, length field 701, short by 1,
  // status 100 bytes longer, packets of 64. A negative delay becomes 0, while a negative length
  // field is kept as -1.
  const Case cases[] = {
      {Fault::kLate, 250, [](const ReplyPlan& p) { EXPECT_EQ(p.delayMs, 250); }},
      {Fault::kLate, -5, [](const ReplyPlan& p) { EXPECT_EQ(p.delayMs, 0); }},
      {Fault::kSplit, 0, [](const ReplyPlan& p) { EXPECT_TRUE(p.split); EXPECT_EQ(p.splitAt, 0u); }},
      {Fault::kSplit, 9, [](const ReplyPlan& p) { EXPECT_EQ(p.splitAt, 9u); }},
      {Fault::kBadLength, 0, [](const ReplyPlan& p) { EXPECT_EQ(p.shape.lengthField, 701); }},
      {Fault::kBadLength, -1, [](const ReplyPlan& p) { EXPECT_EQ(p.shape.lengthField, -1); }},
      {Fault::kShortFrame, 0, [](const ReplyPlan& p) { EXPECT_EQ(p.shape.shortBy, 1u); }},
      {Fault::kShortFrame, 40, [](const ReplyPlan& p) { EXPECT_EQ(p.shape.shortBy, 40u); }},
      {Fault::kStatusLength, 0, [](const ReplyPlan& p) { EXPECT_EQ(p.shape.statusLengthExtra, 100u); }},
      {Fault::kMerge, 0, [](const ReplyPlan& p) { EXPECT_TRUE(p.merge); }},
      {Fault::kPackets, 0, [](const ReplyPlan& p) { EXPECT_EQ(p.packet, 64u); }},
      {Fault::kPackets, 16, [](const ReplyPlan& p) { EXPECT_EQ(p.packet, 16u); }},
      {Fault::kDisconnect, 0, [](const ReplyPlan& p) { EXPECT_FALSE(p.drop); }},  // not a reply fault
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CFaultSet::Name(c.fault));
    CFaultSet set;
    set.Set(c.fault, c.param, 1);
    c.check(set.Take(false));
  }
}

TEST(FaultSetTest, ClearAll) {
  CFaultSet set;
  set.Set(Fault::kNoAnswer, 0, -1);
  set.Set(Fault::kShortFrame, 0, -1);
  // ClearAll disarms even faults whose count is -1, which never run out on their own.
  set.ClearAll();
  const ReplyPlan p = set.Take(false);
  EXPECT_FALSE(p.drop);
  EXPECT_EQ(p.shape.shortBy, 0u);
}

TEST(FaultSetTest, NamesRoundTrip) {
  // Every value from 0 through kPackets must come back from its own name. An unknown name gives a
  // result that tests false.
  for (int i = 0; i <= static_cast<int>(Fault::kPackets); ++i) {
    const auto f = static_cast<Fault>(i);
    EXPECT_EQ(CFaultSet::FromName(CFaultSet::Name(f)), f);
  }
  EXPECT_FALSE(CFaultSet::FromName("nonsense"));
}

}  // namespace
}  // namespace tevo::sim
