// File transfer against the simulated controller, over LAN and over a
// pseudo-terminal: byte-exact downloads and uploads, chunking and progress,
// DNC heads, cancel, and the refusals.

#include "server/controller/FileTransfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/controller/Board.h"
#include "server/controller/LinkFrame.h"
#include "sim/ControllerSim.h"
#include "tests/support/LinkRig.h"
#include "tests/support/TestBytes.h"

namespace tevo {
namespace {

using sim::CControllerSim;
using Bytes = std::vector<uint8_t>;



// Records what a download shows.
class CRecordedProgress final : public IProgressSink {
 public:
  void Show() override { events.push_back(-1); }
  void Percent(int p) override { events.push_back(p); }
  void Hide() override { events.push_back(-2); }
  std::vector<int> events;
};


class FileTransferTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ft.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    board_.Attach(&frame_);
    files_.SetProgressSink(&progress_);
    ASSERT_EQ(board_.SetLinkType(GetParam()), 1);
    ASSERT_EQ(rig::ConnectSimulator(channel_, sim_, GetParam()), "");
    ASSERT_EQ(board_.OpenTarget(2), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Write(const std::string& name, const Bytes& bytes) { return rig::WriteFile(dir_ + "/" + name, bytes); }

  std::string dir_;
  CLinkChannel channel_;
  CStatusBlock status_;
  CLinkFrame frame_{channel_, status_};
  CBoard board_;
  CFileTransfer files_{board_, status_};
  CRecordedProgress progress_;
  CControllerSim sim_{CControllerSim::Options{0x1234, 2, 0, false}};
};

TEST_P(FileTransferTest, DownloadAndUploadRoundTripsByteForByte) {
  for (size_t size : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(513), size_t(1024), size_t(2500),
                      size_t(1) << 20}) {
    SCOPED_TRACE(size);
    sim_.ClearFiles();
    const Bytes data = rig::Pattern(size, uint32_t(size));
    ASSERT_EQ(files_.DownloadFile(2, Write("part1.wkf", data)), 1);
    const auto stored = sim_.Files(2);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "PART1   WKF");
    EXPECT_EQ(stored[0].data, data);

    uint32_t first = 9, count = 9;
    EXPECT_EQ(files_.GetFileNum(2, &first, &count), 1);
    EXPECT_EQ(count, 1u);
    uint8_t info[15] = {};
    EXPECT_EQ(files_.Open_File(2, 1, info), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 11), "PART1   WKF");

    const std::string back = dir_ + "/back.wkf";
    ASSERT_EQ(files_.UploadFile(2, 1, back), 1);
    EXPECT_EQ(rig::ReadFile(back), data);
  }
}

TEST_P(FileTransferTest, ChunksAndProgressOfA2500ByteDownload) {
  ASSERT_EQ(files_.DownloadFile(2, Write("job.wkf", rig::Pattern(2500, 7))), 1);
  // Data chunks are acknowledged one by one: their count shows the chunking.
  const size_t chunks = GetParam() == LINK_LAN ? 3 : 5;  // 1024+1024+452 or 4x512+452
  EXPECT_EQ(sim_.Transfers().chunkAcks, chunks);
  const std::vector<int> shown = GetParam() == LINK_LAN ? std::vector<int>{-1, 0, 40, 81, -2}
                                                        : std::vector<int>{-1, 0, 20, 40, 61, 81, -2};
  EXPECT_EQ(progress_.events, shown);
}

TEST_P(FileTransferTest, DncHeadIsAtMost500Bytes) {
  for (size_t size : {size_t(300), size_t(10000)}) {
    sim_.ClearFiles();
    const Bytes data = rig::Pattern(size, 3);
    ASSERT_EQ(files_.DownloadFile(8, Write("work.wkf", data)), 1);
    const auto stored = sim_.Files(8);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "WORK    DNC");
    EXPECT_EQ(stored[0].data, Bytes(data.begin(), data.begin() + std::min<size_t>(size, 500)));
    EXPECT_EQ(board_.DncPath().string(), dir_ + "/work.wkf");
  }
  EXPECT_TRUE(progress_.events.empty());  // a DNC head shows no progress
}

TEST_P(FileTransferTest, RefusalsAndFailures) {
  // Names refused before anything is sent.
  EXPECT_EQ(files_.DownloadFile(2, Write("toolongname.wkf", {1})), -2);
  EXPECT_EQ(files_.DownloadFile(0, Write("a.wkf", {1})), -2);
  EXPECT_EQ(files_.DownloadFile(2, dir_ + "/missing.wkf"), -1);
  // A refused create.
  sim_.RefuseClass(128, 1);
  EXPECT_EQ(files_.DownloadFile(2, Write("b.wkf", {1, 2})), -9);
  sim_.ClearRefusals();
  // Deleting what is not there is refused (-3); an upload of it too (-11).
  EXPECT_EQ(files_.DeletFile(2, 7), -3) << [&] {
    std::string seen;
    for (const auto& r : sim_.Requests()) seen += std::to_string(r.frameClass) + "/" + std::to_string(r.payload.size()) + " ";
    return seen + " discarded " + std::to_string(sim_.DiscardedBytes());
  }();
  EXPECT_EQ(files_.UploadFile(2, 7, dir_ + "/x.wkf"), -11);
  EXPECT_NE(access((dir_ + "/x.wkf").c_str(), F_OK), 0);  // no empty file left behind
  // An upload target that cannot be created: refused before the controller
  // is asked, so the requests after it are answered as usual.
  ASSERT_EQ(files_.DownloadFile(2, Write("c.wkf", {5})), 1);
  const size_t asked = sim_.Requests().size();
  EXPECT_EQ(files_.UploadFile(2, 1, dir_ + "/no/such/dir/c.wkf"), -1);
  EXPECT_EQ(sim_.Requests().size(), asked);
  EXPECT_EQ(files_.DeletAll(2), 1);
  uint32_t first = 0, count = 9;
  EXPECT_EQ(files_.GetFileNum(2, &first, &count), 1);
  EXPECT_EQ(count, 0u);
}

TEST_P(FileTransferTest, CancelEndsTheDownloadAfterTheChunkInFlight) {
  // The cancel comes from another thread while chunks go out.
  class CCancelAtPercent final : public IProgressSink {
   public:
    void Show() override {}
    void Percent(int p) override {
      if (p > 0) CFileTransfer::CancelFlag().store(1);
    }
    void Hide() override {}
  } cancel;
  files_.SetProgressSink(&cancel);
  EXPECT_EQ(files_.DownloadFile(2, Write("big.wkf", rig::Pattern(100000, 1))), -9);
  // The cancel comes with the first percent step (after 1024 bytes); the
  // chunk in flight then is acknowledged, and nothing after it is sent.
  EXPECT_EQ(sim_.Transfers().chunkAcks, GetParam() == LINK_LAN ? 2u : 3u);
}

TEST_P(FileTransferTest, WorkWhileDownloadingIsRefusedWhileTheControllerIsBusy) {
  status_.Store(std::vector<uint8_t>{0x10, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
                    .data());
  const size_t before = sim_.Requests().size();
  EXPECT_EQ(files_.HMI_StartWorkWhileDownload(0, Write("w.wkf", {1})), -1);
  EXPECT_EQ(sim_.Requests().size(), before);
  // A path without an extension cannot name the work or its picture.
  status_.Store(std::vector<uint8_t>(100, 0).data());
  EXPECT_EQ(files_.HMI_StartWorkWhileDownload(1, dir_ + "/noext"), -2);
  EXPECT_EQ(sim_.Requests().size(), before);
}

TEST_P(FileTransferTest, ReadFileDataIsBoundedByTheOutArea) {
  sim_.SetReplyPayload(38, {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  uint8_t out[4] = {};
  uint32_t count = 99;
  EXPECT_EQ(files_.ReadFileData(2, 1, 0, 1000, out, sizeof out, &count), 1);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(out[3], 4);
  const auto requests = sim_.Requests();
  const Bytes& last = requests.back().payload;
  ASSERT_EQ(last.size(), 11u);
  EXPECT_EQ(last[7] | last[8] << 8, 512);  // a length above 512 asks for 512
}

TEST_P(FileTransferTest, LinkLostMidTransfer) {
  // The controller goes away after a few kilobytes of a download.
  sim_.SetFault(sim::Fault::kDisconnect, 3000);
  EXPECT_EQ(files_.DownloadFile(2, Write("lost.wkf", rig::Pattern(20000, 9))), -9);
  EXPECT_EQ(channel_.State(), kErrNoLink);
}

// An upload that does not end with 1 leaves the PC file it was to replace
// as it was, and nothing else in its folder.
TEST_P(FileTransferTest, AFailedUploadLeavesTheOldPcFile) {
  ASSERT_TRUE(sim_.PutFile(2, "STALL   WKF", rig::Pattern(1500, 4)));
  struct Case {
    const char* name;
    std::function<void()> fault;
    int32_t result;
  };
  const Case cases[] = {
      {"upload begin refused", [&] { sim_.RefuseOp(27, 1); }, -11},
      {"upload start refused", [&] { sim_.RefuseOp(28, 1); }, -1},
      {"a block never comes", [&] { sim_.StallUploadAfter(1); }, -4},
  };
  const Bytes old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string back = Write("back.wkf", old);
    c.fault();
    EXPECT_EQ(files_.UploadFile(2, 1, back), c.result);
    EXPECT_EQ(rig::ReadFile(back), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
    sim_.ClearRefusals();
    sim_.ClearFaults();
    sim_.StallUploadAfter(-1);
    if (channel_.State() == kErrNoLink) {
      ASSERT_EQ(board_.OpenTarget(2), 1);
    }
  }
  // A whole upload replaces the file and keeps its permission bits.
  const std::string back = Write("back.wkf", old);
  ASSERT_EQ(chmod(back.c_str(), 0640), 0);
  EXPECT_EQ(files_.UploadFile(2, 1, back), 1);
  EXPECT_EQ(rig::ReadFile(back), rig::Pattern(1500, 4));
  EXPECT_EQ(std::filesystem::status(back).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

// The picture of a work started while downloading: part1.BMP first, then
// part1.bmp, beside part1.wkf on a file system that tells cases apart.
TEST_P(FileTransferTest, WorkWhileDownloadingFindsThePictureInEitherCase) {
  const std::string work = Write("part1.wkf", rig::Pattern(3000, 5));
  struct Case {
    const char* picture;  // the file that exists, or nullptr
    bool sent;
  };
  const Case cases[] = {{"part1.BMP", true}, {"part1.bmp", true}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture ? c.picture : "no picture");
    sim_.ClearFiles();
    std::filesystem::remove(dir_ + "/part1.BMP");
    std::filesystem::remove(dir_ + "/part1.bmp");
    if (c.picture) Write(c.picture, rig::Pattern(700, 6));
    files_.HMI_StartWorkWhileDownload(0, work);
    const auto pictures = sim_.Files(6);
    ASSERT_EQ(pictures.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(pictures[0].name, "PART1   BMP");
      EXPECT_EQ(pictures[0].data, rig::Pattern(700, 6));
    }
    ASSERT_EQ(board_.HMI_Stop(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, FileTransferTest, ::testing::Values(LINK_LAN, LINK_USB),
                         [](const auto& info) { return info.param == LINK_LAN ? "Lan" : "Serial"; });

}  // namespace
}  // namespace tevo
