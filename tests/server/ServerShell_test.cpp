// The shell model: the log view, the address label, the checkboxes, the
// window's visibility, the end of the program, and the order of actions that
// take the board lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ShellRig.h"
#include "server/app/LogView.h"
#include "server/service/ServerEvent.h"

namespace tevo::test {
namespace {

TEST(LogViewTest, KeepsTheLastEightLinesOldestFirst) {
  CLogView view;
  for (int i = 1; i <= 9; ++i) view.Append("line " + std::to_string(i) + "\r\n");
  ASSERT_EQ(view.Count(), 8);
  std::string expected;
  for (int i = 2; i <= 9; ++i) {
    EXPECT_EQ(view.Line(i - 2), "line " + std::to_string(i) + "\r\n");
    expected += "line " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(view.Text(), expected);
  // A line without its own line end runs into the next one, as in the view.
  view.Append("no end");
  view.Append("next\r\n");
  EXPECT_EQ(view.Text().substr(view.Text().size() - 12), "no endnext\r\n");
}

TEST(ServerShellTest, TheAddressIsShownInTheLabelAndNotLogged) {
  ShellRig rig;
  CServerShell& shell = rig.Shell();
  shell.OnServerEvent(MSG_LOCAL_IP, 0x0107A8C0);  // 192.168.7.1, first octet low
  EXPECT_EQ(shell.AddressLabel(), "本机IP:192.168.7.1\r\n");
  EXPECT_EQ(rig.view.Of("label"), std::vector<std::string>{"本机IP:192.168.7.1\r\n"});
  EXPECT_TRUE(rig.view.Of("log").empty());
  EXPECT_EQ(shell.LogView().Count(), 0);

  // Headless: log lines and the label go out as they come, each on its own.
  std::vector<std::string> out;
  CServerShell headless(nullptr, nullptr, [&](const std::string& line) { out.push_back(line); }, {});
  headless.Log("Server is runing...\r\n");
  headless.SetLocalAddress(0x0100007F);
  EXPECT_EQ(out, (std::vector<std::string>{"Server is runing...\r\n", "本机IP:127.0.0.1\r\n"}));
}

TEST(ServerShellTest, Checkboxes) {
  ShellRig rig;
  int externalStarts = 0;
  std::vector<bool> console;
  rig.hooks.startExternalDhcp = [&] { ++externalStarts; };
  rig.hooks.setConsole = [&](bool on) { console.push_back(on); };
  CServerShell& shell = rig.Shell();

  // Start-up checks the DHCP box without running its handler.
  shell.Start();
  EXPECT_TRUE(shell.DhcpChecked());
  EXPECT_EQ(rig.view.Of("checked"), std::vector<std::string>{"1003=1"});
  EXPECT_EQ(externalStarts, 0);
  EXPECT_EQ(shell.LogView().Count(), 0);

  // Unchecked by a click: only a line; nothing is stopped.
  shell.OnInput({ShellEvent::Kind::kCheckbox, ctl::kDhcpCheck, 0, {}});
  EXPECT_EQ(shell.LogView().Text(), "DHCP Server is stopped!\r\n");
  EXPECT_EQ(externalStarts, 0);
  // Checked by a click: the outside DHCP server is started, then the line.
  shell.OnInput({ShellEvent::Kind::kCheckbox, ctl::kDhcpCheck, 1, {}});
  EXPECT_EQ(externalStarts, 1);
  EXPECT_EQ(shell.LogView().Text(), "DHCP Server is stopped!\r\nDHCP Server is runing...\r\n");

  shell.OnInput({ShellEvent::Kind::kCheckbox, ctl::kConsoleCheck, 1, {}});
  shell.OnInput({ShellEvent::Kind::kCheckbox, ctl::kConsoleCheck, 0, {}});
  EXPECT_EQ(console, (std::vector<bool>{true, false}));
  EXPECT_FALSE(shell.ConsoleChecked());
}

TEST(ServerShellTest, VisibilityFollowsTheTrayTheSystemMenuAndOk) {
  const struct {
    const char* name;
    ShellEvent event;
    std::vector<std::string> visible;  // what the view is told, starting hidden
    int about;
  } cases[] = {
      {"tray double click shows", {ShellEvent::Kind::kTrayNotify, 128, sys::kLeftDoubleClick, {}}, {"1"}, 0},
      {"another icon id changes nothing", {ShellEvent::Kind::kTrayNotify, 129, sys::kLeftDoubleClick, {}}, {}, 0},
      {"a right click is the view's menu", {ShellEvent::Kind::kTrayNotify, 128, sys::kRightButtonUp, {}}, {}, 0},
      {"minimise hides", {ShellEvent::Kind::kSysCommand, int(sys::kMinimize), 0, {}}, {"0"}, 0},
      {"title-bar close hides", {ShellEvent::Kind::kSysCommand, int(sys::kClose), 0, {}}, {"0"}, 0},
      {"maximise does nothing", {ShellEvent::Kind::kSysCommand, int(sys::kMaximize), 0, {}}, {}, 0},
      {"about item", {ShellEvent::Kind::kSysCommand, int(sys::kAbout), 0, {}}, {}, 1},
      {"OK hides", {ShellEvent::Kind::kCommand, ctl::kOk, 0, {}}, {"0"}, 0},
  };
  for (const auto& c : cases) {
    ShellRig rig;
    rig.Shell().OnInput(c.event);
    EXPECT_EQ(rig.view.Of("visible"), c.visible) << c.name;
    EXPECT_EQ(rig.view.Of("about").size(), size_t(c.about)) << c.name;
    EXPECT_FALSE(rig.Shell().EndRequested()) << c.name;
  }
}

TEST(ServerShellTest, CancelEndsWithoutClosingTheLanServerAndACloseClosesItFirst) {
  {
    ShellRig rig;
    std::atomic<bool> stopping{false};
    rig.hooks.stopping = &stopping;
    rig.Shell().OnInput({ShellEvent::Kind::kCommand, ctl::kCancel, 0, {}});
    EXPECT_TRUE(rig.Shell().EndRequested());
    EXPECT_EQ(rig.endLoops.load(), 1);
    EXPECT_EQ(rig.lanCloses.load(), 0);
    EXPECT_TRUE(stopping.load());
  }
  {
    ShellRig rig;
    std::vector<std::string> order;
    rig.hooks.closeLan = [&] { order.push_back("close LAN"); };
    rig.hooks.endLoop = [&] { order.push_back("end"); };
    rig.Shell().OnClose();
    rig.Shell().OnClose();  // a second close changes nothing
    // The loop is asked to end (again after the action, in case a pump
    // inside it took the first request).
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "close LAN");
    EXPECT_EQ(std::count(order.begin(), order.end(), "close LAN"), 1);
    EXPECT_TRUE(rig.Shell().EndRequested());
  }
}

TEST(ServerShellTest, CmdDoneTable) {
  const struct {
    uint32_t code;
    const char* line;
  } cases[] = {
      {0x10004, "Set link done\r\n"},      {0x10002, "Open link done\r\n"},    {0x10003, "close link done\r\n"},
      {0x80, "Create File done\r\n"},      {0x81, "Write File...\r\n"},        {0x82, "Close File done\r\n"},
      {0x203FD, "Work Download is done\r\n"}, {0x20006, nullptr},               {0x10001, nullptr},
      {0x83, nullptr},
  };
  for (const auto& c : cases) {
    const char* line = CServerShell::CmdDoneLine(c.code);
    EXPECT_STREQ(line, c.line) << std::hex << c.code;
  }
  ShellRig rig;
  rig.Shell().OnServerEvent(MSG_CMD_DONE, 0x20006);
  EXPECT_EQ(rig.Shell().LogView().Count(), 0);
}

}  // namespace
}  // namespace tevo::test
