// Load with level checks: after controllers came and went, many controllers
// were registered at once, requests went back to back and a client flooded
// requests that timed out, the server holds as many descriptors and threads
// as before, and it answered what it was asked. The figures of the full
// runs come from the load benches (bench/load).

#include <gtest/gtest.h>

#include "tests/e2e/LoadRuns.h"

namespace tevo::e2e {
namespace {

class LoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig_ = new CHmiRig;
    ASSERT_TRUE(StartServer(*rig_));
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(rig_->SanitizerReports(), "");
    delete rig_;
  }
  void SetUp() override { ASSERT_GT(CHmiRig::ServerPid(), 0); }

  static void ExpectLevel(const LoadFigures& f) {
    EXPECT_EQ(f.answered, f.rounds);
    EXPECT_EQ(f.fdsAfter, f.fdsBefore) << "descriptors";
    EXPECT_EQ(f.threadsAfter, f.threadsBefore) << "threads";
  }

  static inline CHmiRig* rig_ = nullptr;
};

TEST_F(LoadTest, ControllersComeAndGo) {
  CLoadRuns runs(*rig_);
  ExpectLevel(runs.ControllerCycles(30));
}

TEST_F(LoadTest, ManyControllersAtOnceWithOneStreaming) {
  CLoadRuns runs(*rig_);
  ExpectLevel(runs.ManyControllers(40, 256 * 1024));
}

TEST_F(LoadTest, RequestsBackToBack) {
  CLoadRuns runs(*rig_);
  ExpectLevel(runs.Requests(3000));
}

TEST_F(LoadTest, AClientFloodingRequestsThatTimeOut) {
  CLoadRuns runs(*rig_);
  ExpectLevel(runs.FloodAfterTimeOuts(3));
}

}  // namespace
}  // namespace tevo::e2e
