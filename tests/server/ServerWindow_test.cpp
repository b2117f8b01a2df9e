// The main window's WM_SERVER_EVENT handling: MSG_CMD_DONE logs one line per
// code of its table and nothing for other codes; other events log nothing.

#include <gtest/gtest.h>

#include "ServerHarness.h"
#include "server/app/ServerWindow.h"
#include "server/controller/StatusBlock.h"
#include "server/service/ReplySender.h"
#include "server/service/RequestMailbox.h"
#include "server/service/RequestReceiver.h"
#include "server/service/ServerEvent.h"

namespace tevo::test {
namespace {

TEST(ServerWindowTest, CmdDoneLogLines) {
  ScopedRuntimeDir runtime;
  ServerUnderTest server;
  ASSERT_TRUE(server.Start());

  struct Case {
    uintptr_t event;
    uint32_t value;
    const char* line;  // null: logs nothing
  };
  const Case cases[] = {
      {MSG_CMD_DONE, msg::CMD_STOP, nullptr},
      {MSG_CMD_DONE, msg::CMD_SET_LINK_TYPE, "Set link done\r\n"},
      {MSG_CMD_DONE, msg::CMD_OPEN_LINK, "Open link done\r\n"},
      {MSG_CMD_DONE, msg::CMD_CLOSE_LINK, "close link done\r\n"},
      {MSG_CMD_DONE, msg::CMD_GET_SERVER_VERSION, nullptr},
      {MSG_CMD_DONE, EVT_FILE_CREATED, "Create File done\r\n"},
      {MSG_CMD_DONE, EVT_FILE_WRITE, "Write File...\r\n"},
      {MSG_CMD_DONE, EVT_FILE_CLOSED, "Close File done\r\n"},
      {MSG_LINK_TIMEOUT, 3, "通讯超时！\r\n"},
      {0x99, msg::CMD_OPEN_LINK, nullptr},
      // Last: posted messages are handled in order, so once this line is
      // there every earlier one has been handled.
      {MSG_CMD_DONE, EVT_DNC_DONE, "Work Download is done\r\n"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(CWindowBus::PostMessage(server.handle(), kWmServerEvent, c.event, c.value));
    if (c.line) expected.push_back(c.line);
  }
  ASSERT_TRUE(WaitUntil([&] { return server.HasLog("Work Download is done\r\n"); }));
  EXPECT_EQ(server.logs(), expected);
}

TEST(ServerWindowTest, ControllerFoundLogsAndReopensTheTargetThatTimedOut) {
  CRequestMailbox mailbox;
  CStatusBlock status;
  CReplySender sender;
  CRequestReceiver receiver(mailbox, status, sender, nullptr, 0);
  std::vector<std::string> logs;
  std::vector<uint32_t> reopened;
  WindowActions link;
  link.reopen = [&](uint32_t target) { reopened.push_back(target); };
  CServerWindow window(receiver, [&](const std::string& line) { logs.push_back(line); }, link);

  window.OnMessage(kWmServerEvent, MSG_CONTROLLER_FOUND, 0x0200A8C0);  // 192.168.0.2
  window.OnMessage(kWmServerEvent, MSG_LINK_TIMEOUT, 5);
  window.OnMessage(kWmServerEvent, MSG_CONTROLLER_FOUND, 0x0100007F);  // 127.0.0.1

  EXPECT_EQ(logs, (std::vector<std::string>{"发现控制卡\r\n", "IP:192.168.0.2\r\n", "通讯超时！\r\n",
                                            "发现控制卡\r\n", "IP:127.0.0.1\r\n"}));
  // Without an earlier time-out nothing is reopened; after one, its target.
  EXPECT_EQ(reopened, (std::vector<uint32_t>{5}));
}

TEST(ServerWindowTest, LocalAddressSetsTheLabelAndTimerTicksRunDiscovery) {
  CRequestMailbox mailbox;
  CStatusBlock status;
  CReplySender sender;
  CRequestReceiver receiver(mailbox, status, sender, nullptr, 0);
  std::vector<std::string> logs;
  int ticks = 0;
  WindowActions actions;
  actions.discoveryTick = [&] { ++ticks; };
  CServerWindow window(receiver, [&](const std::string& line) { logs.push_back(line); }, actions);
  EXPECT_EQ(window.AddressLabel(), "");

  window.OnMessage(kWmServerEvent, MSG_LOCAL_IP, 0x0107A8C0);  // 192.168.7.1
  EXPECT_EQ(window.AddressLabel(), "本机IP:192.168.7.1\r\n");
  EXPECT_EQ(logs, (std::vector<std::string>{"本机IP:192.168.7.1\r\n"}));

  window.OnMessage(kWmTimer, 1, 0);
  window.OnMessage(kWmTimer, 1, 0);
  EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace tevo::test
