// The link over USB end to end: the channel with the USB port finder on a
// fixture sysfs tree, two simulated controllers behind its port nodes, and
// link frames exchanged with the one the link was opened to.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/controller/LinkFrame.h"
#include "server/transport/UsbPortFinder.h"
#include "sim/ControllerSim.h"
#include "tests/transport/UsbFixtureTree.h"

namespace tevo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::vector<uint8_t> kStatusQuery = {0x0B, 0, 0, 0, 0};

class LinkChannelUsbTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSerialA = 0xA1000001;
  static constexpr uint32_t kIdA = 1;
  static constexpr uint32_t kSerialB = 0xB2000002;
  static constexpr uint32_t kIdB = 2;

  void SetUp() override {
    const std::string pathA = simA_.StartSerial();
    ASSERT_FALSE(pathA.empty()) << simA_.LastError();
    const std::string pathB = simB_.StartSerial();
    ASSERT_FALSE(pathB.empty()) << simB_.LastError();
    tree_.AddPort("ttyACM0", pathA);
    tree_.AddPort("ttyACM1", pathB);

    // A longer probe reply time than the card's 20 ms keeps a loaded test
    // machine from losing replies.
    CUsbPortFinder::Timing timing;
    timing.probeReply = milliseconds(1000);
    channel_.SetType(LINK_USB);
    channel_.SetUsbControllers(std::make_unique<CUsbPortFinder>(channel_.Serial(), tree_.Devices(), timing));
    frame_.SetLinkLostNotifier([this](uint32_t) { ++lost_; });
  }

  int StatusQuery() { return frame_.SendCommand(int32_t(kStatusQuery.size()), kStatusQuery.data()); }

  test::CUsbFixtureTree tree_;
  sim::CControllerSim simA_{sim::CControllerSim::Options{kSerialA, int8_t(kIdA), 0, false}};
  sim::CControllerSim simB_{sim::CControllerSim::Options{kSerialB, int8_t(kIdB), 0, false}};
  CLinkChannel channel_;
  CStatusBlock status_;
  CLinkFrame frame_{channel_, status_};
  std::atomic<int> lost_{0};
};

TEST_F(LinkChannelUsbTest, OpenCloseQueriesAndFramesReachTheController) {
  ASSERT_EQ(channel_.Open(kIdB), 1);
  EXPECT_EQ(channel_.State(), 0u);
  EXPECT_EQ(channel_.Target(), kIdB);
  simB_.SetStatusWord(0x103);
  ASSERT_EQ(StatusQuery(), 1);
  EXPECT_EQ(status_.FirstWord(), 0x103u);
  ASSERT_TRUE(simB_.WaitForRequests(2, 1000));
  EXPECT_EQ(simB_.Requests()[0].Op(), 0xEB);  // the probe
  EXPECT_EQ(simB_.Requests()[1].Op(), 0x0B);  // the query
  EXPECT_EQ(simA_.Requests().size(), 1u);     // probed only

  uint32_t serialNo = 0;
  int32_t id = 0;
  EXPECT_EQ(channel_.GetClientByIndex(1, &serialNo, &id), 1);
  EXPECT_EQ(serialNo, kSerialB);
  EXPECT_EQ(id, int32_t(kIdB));

  // Closing with the link target (an id from 1 to 9) closes the port.
  EXPECT_EQ(channel_.Close(kIdB), 1);
  EXPECT_EQ(channel_.State(), kErrNoLink);
  EXPECT_EQ(channel_.Serial().UT_IsOpen(1), 0);
  EXPECT_EQ(StatusQuery(), -4);
  EXPECT_EQ(lost_.load(), 0);

  // Listing opens controller 1's port on the side, without the link state.
  int32_t count = 0;
  uint32_t pairs[2] = {0, 0};
  EXPECT_EQ(channel_.ListClients(LINK_USB, &count, pairs, 2), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(pairs[0], CUsbPortFinder::kListedSerial);
  EXPECT_EQ(channel_.Serial().UT_IsOpen(1), 1);
  EXPECT_EQ(channel_.State(), kErrNoLink);
}

TEST_F(LinkChannelUsbTest, CountingAndUnpluggingLoseTheLink) {
  ASSERT_EQ(channel_.Open(kIdA), 1);
  ASSERT_EQ(StatusQuery(), 1);

  // Counting closes the USB link; the next exchange finds it lost.
  int32_t count = 0;
  EXPECT_EQ(channel_.GetClientCount(&count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(StatusQuery(), -4);
  EXPECT_EQ(lost_.load(), 1);

  // Unplugged: the presence watcher closes the port, the link is lost.
  ASSERT_EQ(channel_.Open(kIdA), 1);
  ASSERT_EQ(StatusQuery(), 1);
  tree_.RemovePort("ttyACM0");
  const auto deadline = steady_clock::now() + milliseconds(3000);
  while (channel_.Serial().UT_IsOpen(1) == 1 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(channel_.Serial().UT_IsOpen(1), 0);
  EXPECT_EQ(StatusQuery(), -4);
  EXPECT_EQ(lost_.load(), 2);
}

}  // namespace
}  // namespace tevo
