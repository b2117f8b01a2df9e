/*
 * Tests CSerialDevice against a pseudo-terminal. The fixture opens the pair and keeps both ends
 * open for the whole test, while the device opens the terminal by its path. The tests cover Open's
 * failure codes, an exclusive hold that lasts until Close, the speed check in ConfigureRaw, a
 * write cut short by its time limit, and Cancel ending a wait at once and ending every later wait.
 */
#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/support/RawPty.h"
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tevo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig::OpenRawPty(&master_, &slave_, &path_));
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  // Preset to -1, so TearDown passes close an invalid descriptor rather than 0 if SetUp fails
  // before filling them.
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(SerialDeviceTest, OpenTellsWhyItFailed) {
  char file[] = "/tmp/serial-plain.XXXXXX";
  // mkstemp makes a regular file, so Open meets an existing path that is not a terminal. The file
  // is removed after the loop.
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  const struct {
    std::string path;
    int expected;
  } cases[] = {
      {"/nonexistent/ttyACM0", SERIAL_NOT_FOUND},
      {"", SERIAL_NOT_FOUND},
      {file, SERIAL_NOT_TTY},
      {"/dev/null", SERIAL_NOT_TTY},
  };
  for (const auto& c : cases) {
    // The result is preset to 99 so that the check proves Open writes a code even when it returns
    // nothing.
    int result = 99;
    EXPECT_EQ(CSerialDevice::Open(c.path, &result), nullptr) << c.path;
    EXPECT_EQ(result, c.expected) << c.path;
  }
  unlink(file);

  int result = 99;
  auto device = CSerialDevice::Open(path_, &result);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(result, SERIAL_OK);
}

TEST_F(SerialDeviceTest, OpenIsExclusiveUntilClosed) {
  if (geteuid() == 0) GTEST_SKIP() << "a privileged opener passes the exclusive hold";
  auto first = CSerialDevice::Open(path_);
  ASSERT_NE(first, nullptr);
  int result = 99;
  // While the first device is still open, a second Open of the same path gets no device and
  // reports SERIAL_BUSY.
  EXPECT_EQ(CSerialDevice::Open(path_, &result), nullptr);
  EXPECT_EQ(result, SERIAL_BUSY);
  EXPECT_EQ(first->Close(), SERIAL_OK);
  EXPECT_NE(CSerialDevice::Open(path_), nullptr);
}

TEST_F(SerialDeviceTest, ConfigureRawRefusesAnUnsupportedSpeed) {
  auto device = CSerialDevice::Open(path_);
  ASSERT_NE(device, nullptr);
  // 12345 is not a speed the device takes. The later call with 115200 shows that the refusal left
  // the device usable.
  EXPECT_EQ(device->ConfigureRaw(12345), SERIAL_INVALID);
  EXPECT_EQ(device->ConfigureRaw(115200), SERIAL_OK);
}

TEST_F(SerialDeviceTest, WriteReportsHowMuchWasTakenWhenTheWaitEnds) {
  auto device = CSerialDevice::Open(path_);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->ConfigureRaw(115200), SERIAL_OK);
  // Nobody reads the master: the first large write is taken in part, then
  // the wait for room runs out.
  std::vector<uint8_t> block(1 << 20, 0x5A);
  // Preset so that both checks prove Write sets the count even when it times out.
  size_t written = 12345;
  EXPECT_EQ(device->Write(block.data(), block.size(), 50, &written), SERIAL_TIMEOUT);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  // The buffer is still full from the first write, so nothing more is taken within the 50 ms and
  // the count is 0.
  EXPECT_EQ(device->Write(block.data(), block.size(), 50, &written), SERIAL_TIMEOUT);
  EXPECT_EQ(written, 0u);
}

TEST_F(SerialDeviceTest, CancelEndsWaitsNowAndLater) {
  auto device = CSerialDevice::Open(path_);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->ConfigureRaw(115200), SERIAL_OK);
  // Cancels from another thread 100 ms into a 10-second wait on the main thread.
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(100));
    device->Cancel();
  });
  const auto start = steady_clock::now();
  EXPECT_EQ(device->WaitReadable(10000), SERIAL_CANCELLED);
  // A 5-second bound is well under the 10 seconds asked for, so it proves the wait ended early
  // without depending on tight timing.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  closer.join();
  // The cancel stays in force: a later wait returns SERIAL_CANCELLED at once, and Close still
  // succeeds.
  EXPECT_EQ(device->WaitReadable(10000), SERIAL_CANCELLED);
  EXPECT_EQ(device->Close(), SERIAL_OK);
}

}  // namespace
}  // namespace tevo
