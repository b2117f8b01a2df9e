// Transfer progress with the server program, the library and a simulated
// controller on loopback: GetTransferProgress, read from a second thread
// while DownloadFile waits on the first, rises as the server pushes the
// download's percentage, and reads 100 once the download returned 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VRC734.h"
#include "sim/ControllerSim.h"
#include "tests/e2e/HmiRig.h"
#include "tests/support/TestBytes.h"

namespace tevo::e2e {
namespace {

using sim::CControllerSim;

constexpr int8_t kClientId = 3;

// A file of `size` bytes at `path`; returns the path.
std::string WriteFile(const std::string& path, size_t size) { return rig::WriteFile(path, rig::Bytes(size, 'W')); }

class TransferProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Ready());
    sim_ = std::make_unique<CControllerSim>(CControllerSim::Options{0x00C0FFEE, kClientId, 0, false});
  }
  void TearDown() override {
    EXPECT_TRUE(CHmiRig::StopServer());
    EXPECT_EQ(rig_.SanitizerReports(), "");
    sim_.reset();
  }

  // A server started by InitBoard, with the simulated controller linked.
  void StartAndLink() {
    ASSERT_EQ(InitBoard(), 1);
    ASSERT_GT(CHmiRig::WaitForServer(), 0);
    ASSERT_EQ(InitBoard(), 1);
    ASSERT_TRUE(sim_->StartLan("127.0.0.1", rig_.LanPort())) << sim_->LastError();
    int count = 0;
    for (int i = 0; i < 500 && count == 0; ++i) {
      GetClientNum(&count);
      if (count == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(count, 1);
    ASSERT_EQ(SetLinkType(0), 1);
    ASSERT_EQ(OpenLink(kClientId, 0), 1);
  }

  CHmiRig rig_;
  std::unique_ptr<CControllerSim> sim_;
};

TEST_F(TransferProgressTest, ReadFromAnotherThreadItRisesDuringADownload) {
  int percent = 7;
  EXPECT_EQ(GetTransferProgress(nullptr), -2);
  ASSERT_EQ(GetTransferProgress(&percent), 1);
  EXPECT_EQ(percent, -1);  // nothing transferred yet
  ASSERT_NO_FATAL_FAILURE(StartAndLink());

  // 200 chunks, each acknowledged a little late: the download takes a while.
  const std::string work = WriteFile(rig_.Root() + "/big.wkf", 200 * 1024);
  sim_->SetFault(sim::Fault::kLate, 4, -1);
  std::atomic<bool> done{false};
  std::vector<int> seen;
  std::thread watcher([&] {
    while (!done.load()) {
      int p = -2;
      if (GetTransferProgress(&p) == 1 && (seen.empty() || seen.back() != p)) seen.push_back(p);
      std::this_thread::sleep_for(2ms);
    }
  });
  const int result = DownloadFile(2, work.c_str());
  done.store(true);
  watcher.join();
  sim_->ClearFaults();

  ASSERT_EQ(result, 1);
  ASSERT_EQ(GetTransferProgress(&percent), 1);
  EXPECT_EQ(percent, 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  const auto between = std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; });
  EXPECT_GE(between, 5) << ::testing::PrintToString(seen);
  // The next download starts again from 0: a failing one stays where it stopped.
  EXPECT_EQ(DownloadFile(2, (rig_.Root() + "/missing.wkf").c_str()), -1);
  ASSERT_EQ(GetTransferProgress(&percent), 1);
  EXPECT_EQ(percent, 0);
}

}  // namespace
}  // namespace tevo::e2e
