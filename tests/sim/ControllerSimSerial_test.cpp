// The simulator on a pseudo-terminal: the test opens the slave path as the
// server would, sends the identity probe and reads the identity reply.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "sim/ControllerSim.h"
#include "tests/sim/LinkPeer.h"

namespace tevo::sim {
namespace {

using namespace test;

// The probe frame is spelled out byte for byte rather than built with General. Its reply is 12
// bytes of framing, a 12-byte payload and the 100-byte trailer.
const Bytes kProbe = {0x00, 0x00, 0x00, 0x01, 0x01, 0x10, 0xEB, 0x03};
constexpr size_t kProbeReplySize = 12 + 12 + 100;

class ControllerSimSerialTest : public testing::Test {
 protected:
  void SetUp() override {
    // StartSerial returns the slave path. It returns an empty path on failure, with the reason in
    // LastError.
    path_ = sim_.StartSerial();
    ASSERT_FALSE(path_.empty()) << sim_.LastError();
    Open();
  }
  ~ControllerSimSerialTest() override {
    sim_.Stop();
    if (fd_ >= 0) close(fd_);
  }
  void Open() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal
    // when it is opened.
    fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd_, 0) << path_;
  }

  // The serial number and client id that the identity reply must carry.
  CControllerSim sim_{{0xCAFEF00D, -3, 0, false}};
  std::string path_;
  int fd_ = -1;
};

TEST_F(ControllerSimSerialTest, SlaveIsRaw115200_8N1) {
  termios t{};
  ASSERT_EQ(tcgetattr(fd_, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  // Eight data bits, no parity and one stop bit. The checks below require no line editing, echo,
  // signals, output processing, CR translation or flow control.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
}

TEST_F(ControllerSimSerialTest, AnswersTheIdentityProbe) {
  ASSERT_TRUE(WriteAll(fd_, kProbe));
  const Bytes got = ReadAtLeast(fd_, kProbeReplySize, 2000);
  ASSERT_EQ(got.size(), kProbeReplySize);
  EXPECT_EQ(U32At(got, 0), 12u);
  EXPECT_EQ(U32At(got, 10), 0xCAFEF00Du) << "SerialNo at 10..13";
  EXPECT_EQ(static_cast<int32_t>(U32At(got, 14)), -3) << "ClientId at 14..17";
  const auto reply = ParseReply(got);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->flag, 0);
  ASSERT_TRUE(sim_.WaitForRequests(1, 1000));
  EXPECT_EQ(sim_.Requests()[0].Op(), 0xEB);
}

// The server probes, closes the port, and opens it again for the link.
TEST_F(ControllerSimSerialTest, SurvivesCloseAndReopen) {
  ASSERT_TRUE(WriteAll(fd_, kProbe));
  ASSERT_EQ(ReadAtLeast(fd_, kProbeReplySize, 2000).size(), kProbeReplySize);
  // Set to -1 while closed, so a failed reopen leaves nothing for the destructor to close twice.
  close(fd_);
  fd_ = -1;
  Open();
  sim_.SetStatusWord(0x100);
  ASSERT_TRUE(WriteAll(fd_, General({0x0B, 0, 0, 0, 0})));
  const auto reply = ParseReply(ReadAtLeast(fd_, 12 + 104 + 100, 2000));
  ASSERT_TRUE(reply);
  EXPECT_EQ(U32At(reply->payload, 4), 0x100u);
  EXPECT_TRUE(sim_.Connected());
}

TEST_F(ControllerSimSerialTest, DisconnectHangsUpTheSlave) {
  // The hang-up shows on the slave as POLLHUP or POLLERR within two seconds.
  sim_.SetFault(Fault::kDisconnect);
  EXPECT_TRUE(sim_.WaitForDisconnect(2000));
  pollfd p{fd_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
}

}  // namespace
}  // namespace tevo::sim
