// The window's own controller calls against the controller simulator over
// LAN: the test panel's buttons with their fixed arguments and log lines, the
// jog buttons, the reopen of a lost link, and actions that arrive while
// another one holds the board lock.

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ShellRig.h"
#include "server/app/ProgressRelay.h"
#include "server/service/ServerEvent.h"

namespace tevo::test {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::Fault;

Bytes Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// General operation codes as the controller reads them.
constexpr int kOpStop = 0x02;
constexpr int kOpDatumAll = 0x08;
constexpr int kOpJog = 0x0A;
constexpr int kOpGradualDa = 39;

std::vector<int> Ops(const std::vector<sim::RequestFrame>& frames) {
  std::vector<int> ops;
  for (const auto& f : frames) ops.push_back(f.Op());
  return ops;
}

TEST(TestPanelTest, JogButtonsMoveTheirAxisAndAReleaseStops) {
  ShellRig rig;
  ASSERT_EQ(rig.ConnectLan(), "");
  ASSERT_EQ(rig.channel.Open(1), 1);
  const struct {
    int button;
    uint32_t axis;
    float value;
  } cases[] = {{ctl::kJogUp, 1, 99999.0f}, {ctl::kJogDown, 1, -99999.0f},
               {ctl::kJogLeft, 0, 99999.0f}, {ctl::kJogRight, 0, -99999.0f}};
  for (const auto& c : cases) {
    rig.sim.TakeRequests();
    rig.Shell().OnInput({ShellEvent::Kind::kJogPressed, c.button, 0, {}});
    rig.Shell().OnInput({ShellEvent::Kind::kJogReleased, c.button, 0, {}});
    const auto frames = rig.sim.TakeRequests();
    ASSERT_EQ(frames.size(), 2u) << c.button;
    Bytes expected{kOpJog};
    for (uint8_t b : Le(c.axis)) expected.push_back(b);
    for (uint8_t b : Le(std::bit_cast<uint32_t>(c.value))) expected.push_back(b);
    EXPECT_EQ(frames[0].payload, expected) << c.button;
    EXPECT_EQ(frames[1].Op(), kOpStop) << c.button;
  }
}

TEST(TestPanelTest, WithoutALinkEveryVisibleButtonLogsItsFailure) {
  ShellRig rig;  // nothing registered, no link open
  const struct {
    int id;
    std::vector<std::string> lines;
  } cases[] = {
      {ctl::kLinkTypes, {}},  // neither transport has a controller
      {ctl::kUsbLink, {"USB链接失败\r\n"}},
      {ctl::kLanLink, {"网络链接失败\r\n"}},
      {ctl::kFileList, {"在控制卡中发现0个文件\r\n"}},
      {ctl::kDeleteFile, {"del File  fail\r\n"}},
      {ctl::kDeleteAll, {"del all File  fail\r\n"}},
      {ctl::kHome, {}},
      {ctl::kStart, {}},
      {ctl::kStop, {}},
      {ctl::kGradualDa, {"HMI_GradualDA - failed\r\n"}},
      {ctl::kCloseFile, {"file2 closed fail\r\n"}},
      {ctl::kClearAlarm, {"HMI_ClearAlmFlag - failed\r\n"}},
      {ctl::kErrorCodes, {"HMI_GetAllOfErrorCode - failed\r\n"}},
      {ctl::kClient1, {"Client1 is Open faild\r\n"}},
      {ctl::kClient2, {"Client2 is Open faild\r\n"}},
  };
  for (const auto& c : cases) {
    const size_t before = rig.Lines().size();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rig.panel.Click(c.id)) << c.id;
    // With no link nothing waits for the controller.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.id;
    const auto lines = rig.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + long(before), lines.end()), c.lines) << c.id;
  }
  // Buttons without a handler do nothing.
  EXPECT_FALSE(rig.panel.Click(ctl::kNewRead));
  EXPECT_FALSE(rig.panel.Click(ctl::kModifyParam));
}

TEST(TestPanelTest, LinkButtonsReportSuccessOnlyWhenTheLinkIsUp) {
  ShellRig rig;
  ASSERT_EQ(rig.ConnectLan(), "");
  rig.panel.Click(ctl::kLinkTypes);
  rig.panel.Click(ctl::kLanLink);
  EXPECT_EQ(rig.channel.Type(), LINK_LAN);
  EXPECT_EQ(rig.channel.Target(), 1u);
  rig.panel.Click(ctl::kUsbLink);  // no USB controller here
  EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"网络链接可用\r\n", "网络链接成功\r\n", "USB链接失败\r\n"}));
  EXPECT_EQ(rig.channel.Type(), LINK_USB);
}

TEST(TestPanelTest, TheFileListLogsTheCountAndOneLinePerFile) {
  ShellRig rig;
  ASSERT_EQ(rig.ConnectLan(), "");
  ASSERT_EQ(rig.channel.Open(1), 1);
  rig.panel.Click(ctl::kFileList);
  EXPECT_EQ(rig.Lines(), std::vector<std::string>{"在控制卡中发现0个文件\r\n"});

  // The count is asked for type 5; the listed files are the work files.
  ASSERT_TRUE(rig.sim.PutFile(5, "A       BIN", Bytes(3)));
  ASSERT_TRUE(rig.sim.PutFile(5, "B       BIN", Bytes(4)));
  ASSERT_TRUE(rig.sim.PutFile(2, "TEST    WKF", Bytes(1234)));
  ASSERT_TRUE(rig.sim.PutFile(2, "CUT1    WKF", Bytes(7)));
  rig.panel.Click(ctl::kFileList);
  const auto lines = rig.Lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"在控制卡中发现2个文件\r\n", "Name:TEST    WKF size:1234\r\n",
                                      "Name:CUT1    WKF size:7\r\n"}));
}

TEST(TestPanelTest, FileLineTakesElevenBytesOfName) {
  uint8_t record[15];
  std::memcpy(record, "LONGNAMEWKF", 11);
  record[11] = 0x10, record[12] = 0x27, record[13] = 0, record[14] = 0;  // 10000
  EXPECT_EQ(CTestPanel::FileLine(record), "Name:LONGNAMEWKF size:10000\r\n");
  std::memcpy(record, "AB\0\0\0\0\0\0WKF", 11);
  EXPECT_EQ(CTestPanel::FileLine(record), "Name:AB size:10000\r\n");
  record[0] = 0xE9;  // a byte above 0x7F stays one character
  EXPECT_EQ(CTestPanel::FileLine(record), "Name:\xC3\xA9" "B size:10000\r\n");
}

TEST(TestPanelTest, DownloadTypeByExtension) {
  const struct {
    const char* path;
    int type;
  } cases[] = {{"/w/part.wkf", 2},  {"/w/PART.WKF", 2}, {"/w/plc.Prg", 0},  {"/w/a.cfg", 1},
               {"/w/a.ini", 3},     {"/w/a.bin", 5},    {"/w/a.tqf", 4},    {"/w/a.hmi", 9},
               {"/w/notes.txt", -1}, {"/w/noext", -1},  {"/w.d/noext", -1}, {"/w/a.wkf.bak", -1}};
  for (const auto& c : cases) EXPECT_EQ(CTestPanel::DownloadType(c.path), c.type) << c.path;
}

TEST(TestPanelTest, AFileOfAnotherExtensionDownloadsNothing) {
  ShellRig rig;
  ASSERT_EQ(rig.ConnectLan(), "");
  ASSERT_EQ(rig.channel.Open(1), 1);
  const std::filesystem::path text = std::filesystem::path(rig.runtime.path()) / "notes.txt";
  std::ofstream(text) << "not a work file";
  rig.sim.TakeRequests();
  rig.panel.FileChosen(ctl::kDownload, text.string());
  EXPECT_TRUE(rig.sim.TakeRequests().empty());
  EXPECT_TRUE(rig.view.Of("progress").empty());
}

TEST(TestPanelTest, ControllerFoundReopensTheTargetThatTimedOut) {
  ShellRig rig;
  ASSERT_EQ(rig.ConnectLan(), "");
  CServerShell& shell = rig.Shell();
  // Without a time-out first nothing is reopened.
  shell.OnServerEvent(MSG_CONTROLLER_FOUND, 0x0100007F);
  EXPECT_EQ(rig.channel.State(), kErrNoLink);
  shell.OnServerEvent(MSG_LINK_TIMEOUT, 1);
  shell.OnServerEvent(MSG_CONTROLLER_FOUND, 0x0100007F);
  EXPECT_EQ(rig.channel.State(), 0u);
  EXPECT_EQ(rig.channel.Target(), 1u);
  EXPECT_EQ(shell.LogView().Text(),
            "发现控制卡\r\nIP:127.0.0.1\r\n通讯超时！\r\n发现控制卡\r\nIP:127.0.0.1\r\n");
}

// A jog press and release that come while a panel action waits for a slow
// controller: the window goes on handling messages, the jog waits until the
// action has released the board lock, then runs in order. No deadlock.
TEST(TestPanelTest, AJogDuringAPanelActionRunsAfterIt) {
  ShellRig rig;
  ASSERT_EQ(rig.ConnectLan(), "");
  ASSERT_EQ(rig.channel.Open(1), 1);
  ASSERT_TRUE(rig.StartWindow());
  rig.sim.TakeRequests();
  rig.sim.SetFault(Fault::kLate, 1500, 1);

  rig.inbox.Command(ctl::kGradualDa);
  ASSERT_TRUE(rig.sim.WaitForRequests(1, 5000));
  rig.inbox.JogPressed(ctl::kJogLeft);
  rig.inbox.JogReleased(ctl::kJogLeft);
  // The window answers while the action waits: a message sent to it now is
  // handled at once.
  const auto start = std::chrono::steady_clock::now();
  intptr_t result = -1;
  EXPECT_EQ(CWindowBus::SendMessageTimeout(rig.Window(), kWmServerEvent, MSG_CMD_DONE, 0x20006, &result, 1000),
            BUS_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  ASSERT_TRUE(rig.sim.WaitForRequests(3, 10000));
  EXPECT_EQ(Ops(rig.sim.Requests()), (std::vector<int>{kOpGradualDa, kOpJog, kOpStop}));
  EXPECT_TRUE(rig.WaitForLine("HMI_GradualDA- OK\r\n"));
  rig.StopWindow();
}

// The panel's download shows its progress, and the progress dialog's Cancel
// ends it after the chunk in flight.
TEST(TestPanelTest, DownloadShowsProgressAndCancelEndsIt) {
  ShellRig rig;
  ASSERT_EQ(rig.ConnectLan(), "");
  ASSERT_EQ(rig.channel.Open(1), 1);
  const std::filesystem::path work = std::filesystem::path(rig.runtime.path()) / "part.wkf";
  std::ofstream(work, std::ios::binary) << std::string(10 * 1024, 'G');
  CServerShell& shell = rig.Shell();
  rig.files.SetProgressSink(nullptr);
  CProgressRelay relay(rig.view);
  rig.files.SetProgressSink(&relay);

  shell.OnInput({ShellEvent::Kind::kFileChosen, ctl::kDownload, 0, work.string()});
  auto progress = rig.view.Of("progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), "show");
  EXPECT_EQ(progress[1], "0");
  EXPECT_EQ(progress[progress.size() - 2], "90");
  EXPECT_EQ(progress.back(), "hide");
  ASSERT_EQ(rig.sim.Files(2).size(), 1u);
  EXPECT_EQ(rig.sim.Files(2)[0].data.size(), 10u * 1024);

  // Cancel pressed when the bar shows 30 %.
  rig.view.Clear();
  rig.view.onPercent = [&](int percent) {
    if (percent >= 30) rig.inbox.CancelTransfer();
  };
  rig.sim.ClearFiles();
  shell.OnInput({ShellEvent::Kind::kFileChosen, ctl::kDownload, 0, work.string()});
  progress = rig.view.Of("progress");
  EXPECT_EQ(progress.back(), "hide");
  EXPECT_EQ(progress[progress.size() - 2], "30");
  // The rest of the file never went: the controller holds no whole copy.
  const auto stored = rig.sim.Files(2);
  EXPECT_TRUE(stored.empty() || stored[0].data.size() < 10u * 1024);
  EXPECT_FALSE(rig.WaitForLine("Close File done\r\n", std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tevo::test
