// The USB port finder: matching rules on a fixed device list, and search,
// probe, open, restart loop, presence watch and the counting queries on a
// fixture sysfs tree whose port nodes lead to simulated controllers.

#include "server/transport/UsbPortFinder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/ControllerSim.h"
#include "tests/transport/FakeUsbDevices.h"
#include "tests/transport/UsbFixtureTree.h"

namespace tevo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::CFakeUsbDevices;
using test::CUsbFixtureTree;

constexpr const char kMatchingId[] = "USB\\VID_1CBE&PID_0002&REV_0100";
const std::vector<uint8_t> kStatusQueryFrame = {0x00, 0x00, 0x00, 0x05, 0x01, 0x10,
                                                0x0B, 0x00, 0x00, 0x00, 0x00, 0xDF};

// Waits until `done` holds or `timeout` passes; the last value of `done`.
template <typename Done>
bool WaitUntil(Done done, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  while (!done()) {
    if (steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Matching rules, on a fixed list.

UsbDevice Listed(const char* className, const char* hardwareId, const std::string& friendlyName) {
  UsbDevice d;
  d.className = className;
  d.hardwareId = hardwareId;
  d.friendlyName = friendlyName;
  return d;
}

UsbDevice Port(const std::string& friendlyName) { return Listed("Ports", kMatchingId, friendlyName); }

TEST(UsbPortFinderRulesTest, SearchMatchesClassIdAndPortName) {
  std::vector<UsbDevice> tenPorts;
  for (int i = 0; i < 8; ++i) tenPorts.push_back(Port("Card (ttyACM" + std::to_string(i) + ")"));
  tenPorts.push_back(Port("Card (COM123)"));  // ninth: ignored, so not refused either
  tenPorts.push_back(Port("Card (ttyACM9)"));
  std::vector<std::string> firstEight;
  for (int i = 0; i < 8; ++i) firstEight.push_back("/dev/ttyACM" + std::to_string(i));

  const struct {
    const char* name;
    std::vector<UsbDevice> devices;
    int result;
    std::vector<std::string> paths;  // of the counted entries, in order
  } cases[] = {
      {"one port", {Port("USB Serial Device (ttyACM12)")}, 1, {"/dev/ttyACM12"}},
      {"only ports of the controller count",
       {Listed("USB", kMatchingId, "USB Serial Device"),
        Listed("Ports", "USB\\VID_0403&PID_6001&REV_0600", "FT232R (ttyUSB0)"),
        Listed("Ports", "USB\\VID_1CBE&PID_0003&REV_0100", "Other (ttyACM1)"),
        Listed("Ports", "USB\\VID_0002&PID_1CBE&REV_0100", "Swapped (ttyACM2)"),
        Port("Card (ttyACM3)")},
       1,
       {"/dev/ttyACM3"}},
      {"class and id without regard to case",
       {Listed("MODEM PORTS", "usb\\vid_1cbe&pid_0002", "Card (ttyACM4)")}, 1, {"/dev/ttyACM4"}},
      {"last parenthesis, trailing ones removed", {Port("Card (rev 2) (ttyACM5))")}, 1, {"/dev/ttyACM5"}},
      {"no parenthesis ends the search",
       {Port("A (ttyACM0)"), Port("No port"), Port("B (ttyACM2)")}, 0, {"/dev/ttyACM0"}},
      {"a port name of another platform ends the search",
       {Port("A (ttyACM0)"), Port("USB Serial Device (COM12)"), Port("B (ttyACM2)")}, 0, {"/dev/ttyACM0"}},
      {"a too long port name ends the search",
       {Port("A (ttyACM0)"), Port("B (ttyACM01234567890)"), Port("C (ttyACM2)")}, 0, {"/dev/ttyACM0"}},
      {"nine and more ports: the table keeps eight", tenPorts, 1, firstEight},
      {"nothing listed", {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSerialPort serial;
    CUsbPortFinder finder(serial, std::make_unique<CFakeUsbDevices>(c.devices));
    EXPECT_EQ(finder.FindUsbPorts("VID_1CBE", "PID_0002"), c.result);
    ASSERT_EQ(finder.PortCount(), int(c.paths.size()));
    for (size_t i = 0; i < c.paths.size(); ++i) EXPECT_EQ(finder.Entry(int(i)).devicePath, c.paths[i]);
  }
}

TEST(UsbPortFinderRulesTest, RefusedPortKeepsItsNameOutsideTheCount) {
  CSerialPort serial;
  CUsbPortFinder finder(serial, std::make_unique<CFakeUsbDevices>(std::vector<UsbDevice>{
                                    Port("A (ttyACM0)"), Port("B (ttyACM01234567890)")}));
  EXPECT_EQ(finder.FindUsbPorts("VID_1CBE", "PID_0002"), 0);
  EXPECT_EQ(finder.PortCount(), 1);
  EXPECT_EQ(finder.Entry(1).friendlyName, "B (ttyACM01234567890)");
  EXPECT_EQ(finder.Entry(1).devicePath, "");
  uint32_t serialNo = 9;
  int32_t id = 9;
  EXPECT_EQ(finder.Usb_GetClientByIndex(1, &serialNo, &id), -1);
  EXPECT_EQ(serialNo, 0u);
  EXPECT_EQ(id, -1);
}

TEST(UsbPortFinderRulesTest, UnreadableDeviceListFindsNothing) {
  CSerialPort serial;
  auto devices = std::make_unique<CFakeUsbDevices>(std::vector<UsbDevice>{Port("A (ttyACM0)")});
  devices->FailLists(true);
  CUsbPortFinder finder(serial, std::move(devices));
  EXPECT_EQ(finder.FindUsbPorts("VID_1CBE", "PID_0002"), 0);
  EXPECT_EQ(finder.ProbeUsbPorts(), 0);
  EXPECT_EQ(finder.PortCount(), 0);
  // Nothing to restart either: the restart reports success.
  EXPECT_EQ(finder.RestartUsbDevice("Ports", "USB\\VID_1CBE&PID_0002"), 0);
}

// ---------------------------------------------------------------------------
// On a fixture tree with simulated controllers behind the port nodes.

class UsbPortFinderTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSerialA = 0xA1000001;
  static constexpr int32_t kIdA = 1;
  static constexpr uint32_t kSerialB = 0xB2000002;
  static constexpr int32_t kIdB = 2;

  // The probe's reply time is longer than the 20 ms the controller card is
  // given, so that a loaded test machine does not lose replies; a reply that
  // comes ends the wait, so only silent ports cost the whole time.
  static CUsbPortFinder::Timing TestTiming() {
    CUsbPortFinder::Timing timing;
    timing.probeReply = milliseconds(1000);
    return timing;
  }

  void SetUp() override {
    pathA_ = simA_.StartSerial();
    ASSERT_FALSE(pathA_.empty()) << simA_.LastError();
    pathB_ = simB_.StartSerial();
    ASSERT_FALSE(pathB_.empty()) << simB_.LastError();
  }

  CUsbPortFinder& MakeFinder(CUsbPortFinder::Timing timing = TestTiming()) {
    auto devices = std::make_unique<CFakeUsbDevices>(tree_.Devices());
    fake_ = devices.get();
    finder_ = std::make_unique<CUsbPortFinder>(serial_, std::move(devices), timing);
    return *finder_;
  }

  // True when a frame written now on slot 1 reaches `sim`.
  bool ReachesController(sim::CControllerSim& sim) {
    const size_t before = sim.Requests().size();
    if (serial_.UT_Write(kStatusQueryFrame.data(), int(kStatusQueryFrame.size()), true) != 0) return false;
    return sim.WaitForRequests(before + 1, 1000);
  }

  CUsbFixtureTree tree_;
  sim::CControllerSim simA_{sim::CControllerSim::Options{kSerialA, int8_t(kIdA), 0, false}};
  sim::CControllerSim simB_{sim::CControllerSim::Options{kSerialB, int8_t(kIdB), 0, false}};
  std::string pathA_, pathB_;
  CSerialPort serial_;
  CFakeUsbDevices* fake_ = nullptr;
  std::unique_ptr<CUsbPortFinder> finder_;
};

TEST_F(UsbPortFinderTest, ProbesEveryPortInListOrder) {
  tree_.AddPort("ttyACM10", pathB_);
  tree_.AddPort("ttyACM2", pathA_);
  CUsbPortFinder& finder = MakeFinder();
  ASSERT_EQ(finder.ProbeUsbPorts(), 1);
  ASSERT_EQ(finder.PortCount(), 2);
  EXPECT_EQ(finder.Entry(0).friendlyName, "USB Serial Device (ttyACM2)");
  EXPECT_EQ(finder.Entry(0).devicePath, tree_.Dev() + "/ttyACM2");
  EXPECT_EQ(finder.Entry(1).devicePath, tree_.Dev() + "/ttyACM10");
  EXPECT_EQ(serial_.UT_IsOpen(1), 0);  // probing leaves slot 1 closed

  // Each controller got exactly the identity probe.
  for (auto* sim : {&simA_, &simB_}) {
    ASSERT_TRUE(sim->WaitForRequests(1, 1000));
    const auto requests = sim->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].frameClass, 0x10);
    EXPECT_EQ(requests[0].payload, std::vector<uint8_t>{0xEB});
  }

  // The counting query is 0-based over the probed table.
  const struct {
    int32_t index;
    int result;
    uint32_t serialNo;
    int32_t id;
  } rows[] = {
      {0, 1, kSerialA, kIdA}, {1, 1, kSerialB, kIdB}, {2, -1, 0, -1}, {-1, -1, 0, -1},
  };
  for (const auto& row : rows) {
    uint32_t serialNo = 77;
    int32_t id = 77;
    EXPECT_EQ(finder.Usb_GetClientByIndex(row.index, &serialNo, &id), row.result) << row.index;
    EXPECT_EQ(serialNo, row.serialNo) << row.index;
    EXPECT_EQ(id, row.id) << row.index;
  }
}

TEST_F(UsbPortFinderTest, ProbeWithoutAnswerKeepsClientIdZero) {
  simA_.SetFault(sim::Fault::kNoAnswer);
  tree_.AddPort("ttyACM0", pathA_);  // silent
  tree_.AddPort("ttyACM1", pathB_);
  tree_.AddPort("ttyACM2", "");      // listed, but its node cannot be opened
  CUsbPortFinder& finder = MakeFinder();
  ASSERT_EQ(finder.ProbeUsbPorts(), 1);
  ASSERT_EQ(finder.PortCount(), 3);
  EXPECT_EQ(finder.Entry(0).clientId, 0);
  EXPECT_EQ(finder.Entry(0).serialNo, 0u);
  EXPECT_EQ(finder.Entry(1).clientId, kIdB);
  EXPECT_EQ(finder.Entry(1).serialNo, kSerialB);
  EXPECT_EQ(finder.Entry(2).clientId, 0);
  EXPECT_EQ(finder.Entry(2).serialNo, 0u);
  ASSERT_TRUE(simA_.WaitForRequests(1, 1000));
  EXPECT_TRUE(simA_.Requests()[0].replyDropped);
}

// The reply comes in two writes, the first ending after SerialNo: what has
// arrived when the reply time is over counts, the rest reads as 0.
TEST_F(UsbPortFinderTest, ProbeTakesWhatArrivesWithinTheReplyTime) {
  const struct {
    const char* name;
    int pauseMs;      // between the two writes
    int replyTimeMs;
    int32_t clientId;
  } cases[] = {
      {"second write in time", 20, 1000, kIdA},
      {"second write too late", 1500, 400, 0},
  };
  tree_.AddPort("ttyACM0", pathA_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simA_.SetFault(sim::Fault::kSplit, 14, 1);
    simA_.SetSplitPauseMs(c.pauseMs);
    CUsbPortFinder::Timing timing = TestTiming();
    timing.probeReply = milliseconds(c.replyTimeMs);
    CUsbPortFinder& finder = MakeFinder(timing);
    ASSERT_EQ(finder.ProbeUsbPorts(), 1);
    EXPECT_EQ(finder.Entry(0).serialNo, kSerialA);
    EXPECT_EQ(finder.Entry(0).clientId, c.clientId);
  }
}

TEST_F(UsbPortFinderTest, OpensTheRequestedControllerAndRepeatsWithoutProbing) {
  tree_.AddPort("ttyACM0", pathA_);
  tree_.AddPort("ttyACM1", pathB_);
  CUsbPortFinder& finder = MakeFinder();
  ASSERT_EQ(finder.OpenUsbController(kIdB, 9600), 1);  // the baud rate is not used
  EXPECT_EQ(finder.SelectedIndex(), 1);
  EXPECT_EQ(finder.PortInUse(), "USB Serial Device (ttyACM1)");
  EXPECT_TRUE(finder.Watching());
  EXPECT_TRUE(ReachesController(simB_));

  simA_.TakeRequests();
  simB_.TakeRequests();
  ASSERT_EQ(finder.OpenUsbController(kIdB, 115200), 1);
  EXPECT_FALSE(simA_.WaitForRequests(1, 200));  // no probe went out
  EXPECT_TRUE(simB_.Requests().empty());
  EXPECT_TRUE(ReachesController(simB_));       // the same port, untouched

  // Another id closes the link and probes again.
  simB_.TakeRequests();
  ASSERT_EQ(finder.OpenUsbController(kIdA, 115200), 1);
  EXPECT_EQ(finder.SelectedIndex(), 0);
  EXPECT_EQ(simB_.Requests().size(), 1u);  // its probe
  EXPECT_TRUE(ReachesController(simA_));
}

TEST_F(UsbPortFinderTest, UnknownIdIsRefusedWithoutRestart) {
  tree_.AddPort("ttyACM0", pathA_);
  CUsbPortFinder& finder = MakeFinder();
  EXPECT_EQ(finder.OpenUsbController(77, 115200), -1);
  EXPECT_EQ(fake_->Restarts(), 0);
  EXPECT_EQ(serial_.UT_IsOpen(1), 0);
  EXPECT_FALSE(finder.Watching());
}

TEST_F(UsbPortFinderTest, BadPortNameStopsTheProbeAndOpeningUsesTheUnprobedTable) {
  tree_.AddPort("ttyACM0", pathA_);
  tree_.AddPort("ttyACM01234567890X", pathB_);  // 18 characters: not a port name
  CUsbPortFinder& finder = MakeFinder();
  EXPECT_EQ(finder.ProbeUsbPorts(), 0);
  EXPECT_EQ(finder.PortCount(), 1);
  EXPECT_EQ(finder.Entry(0).devicePath, tree_.Dev() + "/ttyACM0");
  EXPECT_FALSE(simA_.WaitForRequests(1, 200));  // nothing was probed
  int32_t count = 9;
  EXPECT_EQ(finder.Usb_GetClientCount(&count), 1);
  EXPECT_EQ(count, 0);

  // Every found port has ClientId 0: the controller's own id does not match,
  // id 0 opens the first port.
  EXPECT_EQ(finder.OpenUsbController(kIdA, 115200), -1);
  ASSERT_EQ(finder.OpenUsbController(0, 115200), 1);
  EXPECT_TRUE(ReachesController(simA_));
}

// The controller's port is listed but its node is missing until a restart
// brings it back (or never).
TEST_F(UsbPortFinderTest, RestartLoopTriesFourTimes) {
  const struct {
    const char* name;
    int comesBackAt;  // restart call after which the node is there; 0: never
    int restartResult;
    int result;
    int restarts;
    bool open;
  } cases[] = {
      {"back after the first restart", 1, USB_OK, 1, 1, true},
      {"back after the third", 3, USB_OK, 1, 3, true},
      {"back after the fourth: too late, but left open", 4, USB_OK, -1, 4, true},
      {"never back", 0, USB_OK, -1, 4, false},
      {"restart refused", 0, USB_DENIED, -1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CUsbFixtureTree tree;
    tree.AddPort("ttyACM0", "");
    auto devices = std::make_unique<CFakeUsbDevices>(tree.Devices());
    CFakeUsbDevices& fake = *devices;
    fake.OnRestart([&](int call, const UsbDevice&) {
      if (call == c.comesBackAt) tree.LinkNode("ttyACM0", pathA_);
      return c.restartResult;
    });
    CUsbPortFinder finder(serial_, std::move(devices), TestTiming());
    EXPECT_EQ(finder.OpenUsbController(0, 115200), c.result);
    EXPECT_EQ(fake.Restarts(), c.restarts);
    // Only the controller's port is restarted, not the USB device entry.
    for (const std::string& id : fake.Restarted()) EXPECT_EQ(id, "USB\\VID_1CBE&PID_0002&MI_00\\1-1");
    EXPECT_EQ(serial_.UT_IsOpen(1), c.open ? 1 : 0);
    EXPECT_EQ(finder.Watching(), c.result == 1);
    finder.ClosePort(1);
  }
}

TEST_F(UsbPortFinderTest, NoPortAtAllRunsTheRestartLoopThenFails) {
  CUsbFixtureTree::Device other;
  other.vendor = "0403";
  other.product = "6001";
  tree_.AddPort("ttyUSB0", pathA_, other);
  CUsbPortFinder& finder = MakeFinder();
  EXPECT_EQ(finder.OpenUsbController(1, 115200), -1);
  // One search, then four restarts that each list the devices and find none
  // of the controller's to restart.
  EXPECT_EQ(fake_->Lists(), 1 + CUsbPortFinder::kRestartAttempts);
  EXPECT_EQ(fake_->Restarts(), 0);
  EXPECT_EQ(serial_.UT_IsOpen(1), 0);
}

TEST_F(UsbPortFinderTest, UnpluggingClosesThePortAndLaterIoFails) {
  tree_.AddPort("ttyACM0", pathA_);
  CUsbPortFinder& finder = MakeFinder();
  ASSERT_EQ(finder.OpenUsbController(kIdA, 115200), 1);
  // Present through more than one check: the port stays open.
  std::this_thread::sleep_for(milliseconds(700));
  ASSERT_EQ(serial_.UT_IsOpen(1), 1);
  EXPECT_TRUE(ReachesController(simA_));

  tree_.RemovePort("ttyACM0");
  const auto removed = steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return serial_.UT_IsOpen(1) == 0; }, milliseconds(3000)));
  const auto closedAfter = std::chrono::duration_cast<milliseconds>(steady_clock::now() - removed);
  RecordProperty("closed_after_ms", std::to_string(closedAfter.count()));
  EXPECT_FALSE(finder.Watching());
  uint8_t buffer[1400];
  EXPECT_EQ(serial_.UT_Read(buffer, int(sizeof buffer)), -1);
  EXPECT_EQ(serial_.UT_Write(kStatusQueryFrame.data(), int(kStatusQueryFrame.size()), true), -1);
  EXPECT_EQ(serial_.UT_WriteByte(0x16), -1);
  EXPECT_EQ(finder.ClosePort(1), 1);
}

TEST_F(UsbPortFinderTest, UnreadableListEndsTheWatchAndKeepsThePort) {
  tree_.AddPort("ttyACM0", pathA_);
  CUsbPortFinder& finder = MakeFinder();
  ASSERT_EQ(finder.OpenUsbController(kIdA, 115200), 1);
  fake_->FailLists(true);
  // Lifted only once the watcher has really been answered with a failure.
  ASSERT_TRUE(WaitUntil([&] { return fake_->FailedLists() > 0; }, milliseconds(3000)));
  fake_->FailLists(false);
  tree_.RemovePort("ttyACM0");
  std::this_thread::sleep_for(milliseconds(800));
  EXPECT_EQ(serial_.UT_IsOpen(1), 1);  // nobody watches any more
  EXPECT_TRUE(finder.Watching());      // but the flag stays set
  EXPECT_EQ(finder.ClosePort(1), 1);
  EXPECT_FALSE(finder.Watching());
}

TEST_F(UsbPortFinderTest, ClosePortWakesAndStopsTheWatcher) {
  tree_.AddPort("ttyACM0", pathA_);
  CUsbPortFinder::Timing slow = TestTiming();
  slow.presencePeriod = std::chrono::minutes(1);  // ClosePort must not sleep this out
  CUsbPortFinder& finder = MakeFinder(slow);
  const int listsBefore = fake_->Lists();
  ASSERT_EQ(finder.OpenUsbController(kIdA, 115200), 1);
  ASSERT_TRUE(finder.Watching());
  // Let the watcher make its first check and go to sleep.
  ASSERT_TRUE(WaitUntil([&] { return fake_->Lists() >= listsBefore + 2; }, milliseconds(3000)));
  std::this_thread::sleep_for(milliseconds(100));
  const auto start = steady_clock::now();
  EXPECT_EQ(finder.ClosePort(1), 1);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(finder.Watching());
  EXPECT_EQ(finder.SelectedIndex(), 0);
  EXPECT_EQ(serial_.UT_IsOpen(1), 0);
  EXPECT_EQ(finder.ClosePort(1), 1);  // nothing left to close
}

// The link channel closes slot 1 directly, which leaves the watcher running.
// Opening the next controller must not leave that watcher to close the new
// port when the old device goes.
TEST_F(UsbPortFinderTest, WatcherOfALinkClosedUnderItDoesNotCloseTheNextPort) {
  tree_.AddPort("ttyACM0", pathA_);
  tree_.AddPort("ttyACM1", pathB_);
  CUsbPortFinder& finder = MakeFinder();
  ASSERT_EQ(finder.OpenUsbController(kIdB, 115200), 1);
  ASSERT_EQ(serial_.UT_Close(1), 1);
  EXPECT_TRUE(finder.Watching());
  ASSERT_EQ(finder.OpenUsbController(kIdA, 115200), 1);
  EXPECT_EQ(finder.Entry(1).clientId, kIdB);  // the probe of B's port was not disturbed
  tree_.RemovePort("ttyACM1");
  std::this_thread::sleep_for(milliseconds(800));
  EXPECT_EQ(serial_.UT_IsOpen(1), 1);
  EXPECT_TRUE(ReachesController(simA_));
}

TEST_F(UsbPortFinderTest, CountingClosesAnOpenLink) {
  tree_.AddPort("ttyACM0", pathA_);
  tree_.AddPort("ttyACM1", pathB_);
  CUsbPortFinder& finder = MakeFinder();
  ASSERT_EQ(finder.OpenUsbController(kIdB, 115200), 1);
  int32_t count = 0;
  EXPECT_EQ(finder.Usb_GetClientCount(&count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(serial_.UT_IsOpen(1), 0);
  EXPECT_FALSE(finder.Watching());
  EXPECT_EQ(finder.SelectedIndex(), 0);
  EXPECT_EQ(serial_.UT_Write(kStatusQueryFrame.data(), int(kStatusQueryFrame.size()), true), -1);

  CUsbFixtureTree empty;
  CUsbPortFinder none(serial_, empty.Devices(), TestTiming());
  count = 9;
  EXPECT_EQ(none.Usb_GetClientCount(&count), 1);
  EXPECT_EQ(count, 0);
}

TEST_F(UsbPortFinderTest, ListingOpensControllerOneAndReportsTheFixedValue) {
  tree_.AddPort("ttyACM0", pathB_);
  tree_.AddPort("ttyACM1", pathA_);
  CUsbPortFinder& finder = MakeFinder();
  int32_t count = 9;
  uint32_t pairs[2] = {7, 7};
  EXPECT_EQ(finder.Usb_ListClients(&count, pairs, 1), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(pairs[0], CUsbPortFinder::kListedSerial);
  EXPECT_EQ(pairs[1], 7u);
  EXPECT_EQ(finder.SelectedIndex(), 1);  // the port of ClientId 1
  EXPECT_TRUE(ReachesController(simA_));

  // With the link open nothing is probed.
  simA_.TakeRequests();
  simB_.TakeRequests();
  pairs[0] = 7;
  EXPECT_EQ(finder.Usb_ListClients(&count, pairs, 2), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(pairs[0], CUsbPortFinder::kListedSerial);
  EXPECT_FALSE(simB_.WaitForRequests(1, 200));

  // Without a controller 1 nothing is listed.
  finder.ClosePort(1);
  tree_.RemovePort("ttyACM1");
  pairs[0] = 7;
  EXPECT_EQ(finder.Usb_ListClients(&count, pairs, 2), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pairs[0], 7u);
}

// The watcher and the link thread share slot 1: a link thread keeps
// exchanging frames while the device is unplugged, and again while the link
// is closed from the driving side. Run under ThreadSanitizer too.
TEST_F(UsbPortFinderTest, WatcherAndLinkThreadShareSlotOne) {
  tree_.AddPort("ttyACM0", pathA_);
  tree_.AddPort("ttyACM1", pathB_);
  CUsbPortFinder& finder = MakeFinder();

  std::atomic<int> replies{0};
  auto linkThread = [&] {
    uint8_t buffer[1400];
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (steady_clock::now() < deadline) {
      if (serial_.UT_Write(kStatusQueryFrame.data(), int(kStatusQueryFrame.size()), true) != 0) return -1;
      serial_.UT_WaitReadable(20);
      const int n = serial_.UT_Read(buffer, int(sizeof buffer));
      if (n < 0) return n;
      if (n > 0) ++replies;
    }
    return 0;  // never cut off
  };

  // Unplugged: the watcher closes the port under the link thread.
  ASSERT_EQ(finder.OpenUsbController(kIdA, 115200), 1);
  int ended = 0;
  std::thread link([&] { ended = linkThread(); });
  ASSERT_TRUE(WaitUntil([&] { return replies >= 3; }, milliseconds(3000)));
  tree_.RemovePort("ttyACM0");
  link.join();
  EXPECT_EQ(ended, -1);
  EXPECT_FALSE(finder.Watching());

  // Closed by the driving side while the link thread still runs.
  ASSERT_EQ(finder.OpenUsbController(kIdB, 115200), 1);
  replies = 0;
  link = std::thread([&] { ended = linkThread(); });
  ASSERT_TRUE(WaitUntil([&] { return replies >= 3; }, milliseconds(3000)));
  EXPECT_EQ(finder.ClosePort(1), 1);
  link.join();
  EXPECT_EQ(ended, -1);
  EXPECT_FALSE(finder.Watching());
}

}  // namespace
}  // namespace tevo
