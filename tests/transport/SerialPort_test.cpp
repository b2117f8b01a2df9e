#include "server/transport/SerialPort.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/support/RawPty.h"
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tevo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::vector<uint8_t> Pattern(size_t n, unsigned seed = 7) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * seed + i / 256);
  return bytes;
}

long MsSince(steady_clock::time_point start) {
  return long(std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count());
}

int OpenDescriptorCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (readdir(dir)) ++n;
  closedir(dir);
  return n;
}

// A pseudo-terminal pair: the test plays the controller on the master side;
// the port under test opens the slave by its path. The test keeps its own
// slave descriptor to look at the line settings and the input queue.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig::OpenRawPty(&master_, &slave_, &path_));
    ASSERT_EQ(port_.UT_Open(path_), 1);
    ASSERT_EQ(port_.UT_InitCommDevice(1), 1);
  }

  void TearDown() override {
    port_.UT_Close(1);
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // The controller sends bytes.
  void Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += size_t(n);
    }
  }

  // Waits until the port's input queue holds `count` bytes.
  bool WaitQueued(size_t count) {
    const auto start = steady_clock::now();
    for (;;) {
      int queued = 0;
      if (ioctl(slave_, FIONREAD, &queued) != 0) return false;
      if (size_t(queued) >= count) return true;
      if (MsSince(start) > 5000) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  // What the controller receives within `timeoutMs` (up to `count` bytes).
  std::vector<uint8_t> Received(size_t count, int timeoutMs = 2000) {
    std::vector<uint8_t> bytes;
    const auto start = steady_clock::now();
    while (bytes.size() < count) {
      const long left = timeoutMs - MsSince(start);
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) break;
      uint8_t chunk[4096];
      ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

  // Fills the way to the controller until it takes no more (nobody reads
  // the master), through the test's own slave descriptor.
  void FillLineToController() {
    int flags = fcntl(slave_, F_GETFL);
    ASSERT_EQ(fcntl(slave_, F_SETFL, flags | O_NONBLOCK), 0);
    // The kernel moves bytes on to the master's own queue in the
    // background, which frees room again: fill until a pause frees none.
    std::vector<uint8_t> block(4096, 0x55);
    for (size_t taken = 1; taken > 0;) {
      taken = 0;
      for (;;) {
        ssize_t n = write(slave_, block.data(), block.size());
        if (n < 0) {
          ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
          break;
        }
        taken += size_t(n);
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_EQ(fcntl(slave_, F_SETFL, flags), 0);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  CSerialPort port_;
};

TEST_F(SerialPortTest, InitCommDeviceSetsRaw115200_8N1AndKeepsHardwareFlowControl) {
  // Start from cooked settings with two stop bits, another speed and
  // hardware flow control on.
  termios tio{};
  ASSERT_EQ(tcgetattr(slave_, &tio), 0);
  tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  tio.c_iflag |= ICRNL | IXON | IXOFF;
  tio.c_oflag |= OPOST | ONLCR;
  tio.c_cflag |= CSTOPB | CRTSCTS;
  tio.c_cflag &= ~tcflag_t(CLOCAL);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);

  ASSERT_EQ(port_.UT_InitCommDevice(3), 1);

  ASSERT_EQ(tcgetattr(slave_, &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), speed_t(B115200));
  EXPECT_EQ(cfgetospeed(&tio), speed_t(B115200));
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, tcflag_t(CRTSCTS));  // as the driver had it
}

TEST_F(SerialPortTest, InitCommDeviceEmptiesTheInputQueue) {
  Send(Pattern(10));
  ASSERT_TRUE(WaitQueued(10));
  ASSERT_EQ(port_.UT_InitCommDevice(1), 1);
  uint8_t buffer[1400];
  EXPECT_EQ(port_.UT_Read(buffer, sizeof buffer), 0);
}

TEST_F(SerialPortTest, ReadWithNothingQueuedGivesZeroAndLeavesTheBuffer) {
  uint8_t buffer[1400];
  std::fill(std::begin(buffer), std::end(buffer), 0xAA);
  EXPECT_EQ(port_.UT_Read(buffer, sizeof buffer), 0);
  for (uint8_t b : buffer) ASSERT_EQ(b, 0xAA);
}

TEST_F(SerialPortTest, EveryByteValueCrossesUnchangedBothWays) {
  // All 256 values: CR, LF, XON, XOFF, ^C, ^D and DEL must not be
  // translated, swallowed or echoed.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);

  Send(all);
  ASSERT_TRUE(WaitQueued(all.size()));
  uint8_t buffer[1400] = {};
  ASSERT_EQ(port_.UT_Read(buffer, sizeof buffer), 256);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 256), all);

  ASSERT_EQ(port_.UT_Write(all.data(), int(all.size()), true), 0);
  EXPECT_EQ(Received(all.size()), all);
  // Nothing came back to the controller (no echo on either side).
  EXPECT_TRUE(Received(1, 50).empty());
}

TEST_F(SerialPortTest, WriteOfAFullBlockAndWriteByteArriveByteForByte) {
  const auto block = Pattern(CSerialPort::kMaxBlock);
  ASSERT_EQ(port_.UT_Write(block.data(), int(block.size()), true), 0);
  EXPECT_EQ(Received(block.size()), block);

  EXPECT_EQ(port_.UT_WriteByte(0x16), 0);
  EXPECT_EQ(Received(1), std::vector<uint8_t>{0x16});
}

TEST_F(SerialPortTest, CompleteWritesAreKeptWhileTheControllerReadsLate) {
  // Six blocks pile up in the driver before the controller reads any: a
  // write that returned 0 must not lose bytes still queued for the line.
  std::vector<uint8_t> sent;
  for (unsigned i = 0; i < 6; ++i) {
    const auto block = Pattern(CSerialPort::kMaxBlock, 3 + 2 * i);
    ASSERT_EQ(port_.UT_Write(block.data(), int(block.size()), true), 0) << i;
    sent.insert(sent.end(), block.begin(), block.end());
  }
  EXPECT_EQ(Received(sent.size()), sent);
}

TEST_F(SerialPortTest, ReadOfMoreThanTheCapacityDropsThoseBytes) {
  Send(Pattern(1500));
  ASSERT_TRUE(WaitQueued(1500));
  uint8_t buffer[1400];
  std::fill(std::begin(buffer), std::end(buffer), 0xAA);
  EXPECT_EQ(port_.UT_Read(buffer, sizeof buffer), -5);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(port_.UT_Read(buffer, sizeof buffer), 0);  // gone, not kept for later
}

TEST_F(SerialPortTest, BytesBeyondOneReadStayQueuedForTheNext) {
  // One read takes at most 2048 bytes; the rest is not purged.
  const auto sent = Pattern(3000);
  Send(sent);
  ASSERT_TRUE(WaitQueued(sent.size()));
  std::vector<uint8_t> buffer(CSerialPort::kMaxBlock);
  ASSERT_EQ(port_.UT_Read(buffer.data(), int(buffer.size())), 2048);
  std::vector<uint8_t> got(buffer.begin(), buffer.end());
  ASSERT_EQ(port_.UT_Read(buffer.data(), int(buffer.size())), 952);
  got.insert(got.end(), buffer.begin(), buffer.begin() + 952);
  EXPECT_EQ(got, sent);
}

TEST_F(SerialPortTest, SizesOutOfRangeAreRefusedWithoutTouchingThePort) {
  const auto block = Pattern(4096);
  struct Case {
    const char* what;
    bool write;
    int size;
    int expected;
  };
  const Case cases[] = {
      {"write 2049", true, 2049, -4},
      {"write -1", true, -1, -4},
      {"write 0", true, 0, 0},
      {"read 2049", false, 2049, -4},
      {"read -1", false, -1, -4},
  };
  // Five queued bytes show that a refused read leaves the input alone.
  Send(Pattern(5));
  ASSERT_TRUE(WaitQueued(5));
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(4096, 0xAA);
    int result = c.write ? port_.UT_Write(block.data(), c.size, true)
                         : port_.UT_Read(buffer.data(), c.size);
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(buffer[0], 0xAA) << c.what;
  }
  EXPECT_TRUE(Received(1, 50).empty());  // no write reached the controller
  uint8_t buffer[16];
  EXPECT_EQ(port_.UT_Read(buffer, sizeof buffer), 5);
}

TEST_F(SerialPortTest, IsOpenMapsPortNumbersToSlots) {
  const struct {
    int nID;
    int expected;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {5, 1}, {9, 1}, {10, 0}};
  for (const auto& c : cases) EXPECT_EQ(port_.UT_IsOpen(c.nID), c.expected) << c.nID;
}

TEST_F(SerialPortTest, CloseByPortNumber) {
  port_.UT_Close(1);  // each case below uses a port of its own
  const struct {
    int nID;
    int expected;
    bool stillOpen;
    const char* text;
  } cases[] = {
      {0, 1, true, ""},
      {10, -1, true, "Error nID=10 in UT_Close"},
      {-3, -1, true, "Error nID=-3 in UT_Close"},
      {7, 1, false, ""},
      {1, 1, false, ""},
  };
  for (const auto& c : cases) {
    CSerialPort port;
    ASSERT_EQ(port.UT_Open(path_), 1) << c.nID;
    EXPECT_EQ(port.UT_Close(c.nID), c.expected) << c.nID;
    EXPECT_EQ(port.UT_IsOpen(1), c.stillOpen ? 1 : 0) << c.nID;
    EXPECT_EQ(port.ErrorText(), c.text) << c.nID;
  }
}

TEST_F(SerialPortTest, AClosedPortRefusesIoAndCanBeOpenedAgain) {
  ASSERT_EQ(port_.UT_Close(4), 1);
  uint8_t byte = 1;
  EXPECT_EQ(port_.UT_Read(&byte, 1), -1);
  EXPECT_EQ(port_.UT_Write(&byte, 1, true), -1);
  EXPECT_EQ(port_.UT_Write(&byte, 2049, true), -1);  // "not open" comes first
  EXPECT_EQ(port_.UT_WriteByte(byte), -1);
  EXPECT_FALSE(port_.UT_WaitReadable(1000));
  EXPECT_EQ(port_.UT_Close(1), -1);  // nothing left to close
  EXPECT_EQ(port_.ErrorText(), "");

  // The close released the device: the same path opens again and works.
  ASSERT_EQ(port_.UT_Open(path_), 1);
  ASSERT_EQ(port_.UT_InitCommDevice(1), 1);
  EXPECT_EQ(port_.UT_WriteByte(0x42), 0);
  EXPECT_EQ(Received(1), std::vector<uint8_t>{0x42});
}

TEST_F(SerialPortTest, InitCommDeviceRefusesOtherSlotsWithoutText) {
  for (int nID : {12, -1, 0}) {
    EXPECT_EQ(port_.UT_InitCommDevice(nID), 0) << nID;
    EXPECT_EQ(port_.ErrorText(), "") << nID;
  }
}

TEST_F(SerialPortTest, OpeningSomethingElseClosesThePortThatWasOpen) {
  EXPECT_EQ(port_.UT_Open("/nonexistent/ttyACM0"), 0);
  EXPECT_EQ(port_.UT_IsOpen(1), 0);
  // The old descriptor is really gone: the same path opens again.
  EXPECT_EQ(port_.UT_Open(path_), 1);
}

TEST(SerialPortClosedTest, AFailedOpenLeavesThePortUnusable) {
  char file[] = "/tmp/serial-plain.XXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const std::string& path : {std::string("/nonexistent/ttyACM0"), std::string(file), std::string()}) {
    CSerialPort port;
    EXPECT_EQ(port.UT_Open(path), 0) << path;
    EXPECT_EQ(port.UT_IsOpen(1), 0) << path;
    uint8_t buffer[8] = {};
    EXPECT_EQ(port.UT_Read(buffer, sizeof buffer), -1) << path;
    EXPECT_EQ(port.UT_Write(buffer, 1, true), -1) << path;
    EXPECT_EQ(port.UT_WriteByte(1), -1) << path;
    EXPECT_EQ(port.UT_InitCommDevice(1), 0) << path;
    EXPECT_EQ(port.ErrorText(), "Invalid Comm1 Handle Value in UT_InitCommDevice") << path;
    EXPECT_EQ(port.UT_InitCommDevice(6), 0) << path;
    EXPECT_EQ(port.ErrorText(), "Invalid Comm6 Handle Value in UT_InitCommDevice") << path;
  }
  unlink(file);
}

TEST_F(SerialPortTest, WaitReadableSleepsUntilBytesArriveOrTheTimeOut) {
  auto start = steady_clock::now();
  EXPECT_FALSE(port_.UT_WaitReadable(50));
  EXPECT_GE(MsSince(start), 50);

  std::thread controller([this] {
    std::this_thread::sleep_for(milliseconds(100));
    Send({0x01, 0x02});
  });
  start = steady_clock::now();
  EXPECT_TRUE(port_.UT_WaitReadable(10000));
  EXPECT_LT(MsSince(start), 5000);
  controller.join();
  ASSERT_TRUE(WaitQueued(2));
  uint8_t buffer[8];
  EXPECT_EQ(port_.UT_Read(buffer, sizeof buffer), 2);
}

TEST_F(SerialPortTest, AHungUpDeviceFailsIoAndWaitsDoNotSpin) {
  // The controller side goes away: the slave terminal is hung up.
  close(master_);
  master_ = -1;
  uint8_t buffer[16] = {};
  EXPECT_EQ(port_.UT_Read(buffer, sizeof buffer), -3);
  EXPECT_EQ(port_.UT_Write(buffer, 4, true), -3);
  EXPECT_EQ(port_.UT_IsOpen(1), 1);  // closing is the owner's decision

  // poll reports a hung-up terminal at once; the wait sleeps its time-out.
  auto start = steady_clock::now();
  EXPECT_FALSE(port_.UT_WaitReadable(100));
  EXPECT_GE(MsSince(start), 100);

  // ... but ends as soon as the port is closed.
  std::thread watcher([this] {
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(port_.UT_Close(1), 1);
  });
  start = steady_clock::now();
  EXPECT_FALSE(port_.UT_WaitReadable(10000));
  EXPECT_LT(MsSince(start), 5000);
  watcher.join();
}

TEST_F(SerialPortTest, WriteThatNobodyTakesTimesOutAfterTheShortWait) {
  FillLineToController();
  const auto frame = Pattern(100);
  const auto start = steady_clock::now();
  EXPECT_EQ(port_.UT_Write(frame.data(), int(frame.size()), true), -2);
  EXPECT_GE(MsSince(start), CSerialPort::kShortWriteWaitMs);
}

TEST_F(SerialPortTest, CloseFromAnotherThreadEndsAWaitingWrite) {
  FillLineToController();
  std::atomic<int> result{99};
  std::atomic<long> took{0};
  std::thread link([&] {
    const auto frame = Pattern(100);
    const auto start = steady_clock::now();
    result = port_.UT_Write(frame.data(), int(frame.size()), true);
    took = MsSince(start);
  });
  std::this_thread::sleep_for(milliseconds(300));  // the write is waiting by now
  EXPECT_EQ(port_.UT_Close(1), 1);
  link.join();
  EXPECT_EQ(result.load(), -5);
  EXPECT_LT(took.load(), CSerialPort::kShortWriteWaitMs);
  EXPECT_EQ(port_.UT_IsOpen(1), 0);
}

TEST_F(SerialPortTest, ClosingAndReopeningWhileTheLinkThreadReadsAndWrites) {
  const int descriptorsBefore = OpenDescriptorCount();
  std::atomic<bool> stop{false};

  // The controller echoes what it receives.
  std::thread controller([&] {
    uint8_t chunk[4096];
    while (!stop) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n > 0 && write(master_, chunk, size_t(n)) < 0) break;
    }
  });

  std::atomic<int> badWrite{0}, badRead{0}, transfers{0};
  std::thread link([&] {
    const auto frame = Pattern(64);
    uint8_t buffer[1400];
    while (!stop) {
      int w = port_.UT_Write(frame.data(), int(frame.size()), true);
      // -3 would mean a descriptor closed under the write.
      if (w != 0 && w != -1 && w != -5) badWrite = w;
      port_.UT_WaitReadable(2);
      int r = port_.UT_Read(buffer, sizeof buffer);
      if (r < -1) badRead = r;
      if (r > 0) ++transfers;
    }
  });

  // The presence watcher closes the port; the owner opens it again.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(port_.UT_Close(1), 1);
    ASSERT_EQ(port_.UT_Open(path_), 1);
    ASSERT_EQ(port_.UT_InitCommDevice(1), 1);
    std::this_thread::sleep_for(milliseconds(1));
  }
  stop = true;
  link.join();
  controller.join();

  EXPECT_EQ(badWrite.load(), 0);
  EXPECT_EQ(badRead.load(), 0);
  EXPECT_GT(transfers.load(), 0);
  // Open as at the start, with as many descriptors: none was leaked.
  EXPECT_EQ(port_.UT_IsOpen(1), 1);
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace tevo
