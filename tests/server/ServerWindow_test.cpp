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

}  // namespace
}  // namespace tevo::test
