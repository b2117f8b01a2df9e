// The link against the simulated controller over real sockets and a real
// pseudo-terminal when the controller's bytes come in pieces: replies in
// 64-byte writes as a USB device sends them, replies cut by TCP after any
// byte, and keep-alives that TCP joined to the reply before them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkFrame.h"
#include "sim/ControllerSim.h"
#include "tests/support/LinkRig.h"
#include "tests/support/TestBytes.h"

namespace tevo {
namespace {

using sim::CControllerSim;
using sim::Fault;
using Bytes = std::vector<uint8_t>;

const Bytes kKeepAlive = {0x55, 0x33, 0x77, 0xCC};


class LinkPiecesTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lp.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    board_.Attach(&frame_);
    frame_.SetLinkLostNotifier([this](uint32_t) { ++losses_; });
    ASSERT_EQ(board_.SetLinkType(GetParam()), 1);
    ASSERT_EQ(rig::ConnectSimulator(channel_, sim_, GetParam()), "");
    ASSERT_EQ(board_.OpenTarget(2), 1);
    sim_.SetSplitPauseMs(1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const Bytes& bytes) { return rig::WriteFile(dir_ + "/" + name, bytes); }

  // A status poll, a command with the largest reply payload, and a
  // download and upload that must come back byte for byte.
  void Session(uint32_t seed) {
    sim_.SetStatusWord(0x1100 + seed);
    uint8_t status[100] = {};
    EXPECT_EQ(board_.QueryStatus(status, sizeof status), 1);
    EXPECT_EQ(status[0] | status[1] << 8, int(0x1100 + seed));
    const Bytes big = rig::Pattern(700, seed);
    sim_.SetReplyPayload(38, big);
    uint8_t out[1024];
    uint32_t count = 0;
    EXPECT_EQ(files_.ReadFileData(2, 1, 0, 512, out, sizeof out, &count), 1);
    EXPECT_EQ(Bytes(frame_.ReplyPayload(), frame_.ReplyPayload() + 700), big);
    sim_.ClearReplyPayloads();
    sim_.ClearFiles();
    const Bytes data = rig::Pattern(3000, seed + 1);
    ASSERT_EQ(files_.DownloadFile(2, Write("part1.wkf", data)), 1);
    const std::string back = dir_ + "/back.wkf";
    ASSERT_EQ(files_.UploadFile(2, 1, back), 1);
    EXPECT_EQ(rig::ReadFile(back), data);
    EXPECT_EQ(losses_, 0);
  }

  std::string dir_;
  CLinkChannel channel_;
  CStatusBlock status_;
  CLinkFrame frame_{channel_, status_};
  CBoard board_;
  CFileTransfer files_{board_, status_};
  CControllerSim sim_{CControllerSim::Options{0x1234, 2, 0, false}};
  int losses_ = 0;
};

TEST_P(LinkPiecesTest, EveryReplyIn64BytePiecesOneMillisecondApart) {
  sim_.SetFault(Fault::kPackets, 64, -1);
  Session(1);
  sim_.SetFault(Fault::kPackets, 7, -1);  // and in pieces smaller than a header
  Session(2);
}

TEST_P(LinkPiecesTest, AReplyCutAfterAnyByte) {
  // The status reply is 12 + (4 + 100) + 4 + 100 bytes; every cut position.
  for (int at = 1; at < 220; ++at) {
    sim_.SetFault(Fault::kSplit, at, 1);
    uint8_t status[100];
    ASSERT_EQ(board_.QueryStatus(status, sizeof status), 1) << "cut after byte " << at;
  }
  EXPECT_EQ(losses_, 0);
}

TEST_P(LinkPiecesTest, KeepAlivesJoinedBehindEveryReply) {
  sim_.AppendToReplies(kKeepAlive, -1);
  Session(3);
  sim_.AppendToReplies({}, 0);
  Session(4);
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkPiecesTest, ::testing::Values(LINK_LAN, LINK_USB),
                         [](const auto& info) { return info.param == LINK_LAN ? "Lan" : "Serial"; });

}  // namespace
}  // namespace tevo
