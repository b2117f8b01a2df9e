#include "server/app/ServerWindow.h"

#include <cstdio>

#include "server/service/MessageFormat.h"
#include "server/service/RequestReceiver.h"
#include "server/service/ServerEvent.h"

namespace tevo {

CServerWindow::CServerWindow(CRequestReceiver& receiver, LogSink log, WindowActions actions)
    : receiver_(receiver), log_(std::move(log)), actions_(std::move(actions)) {}

CServerWindow::~CServerWindow() { Destroy(); }

int CServerWindow::Create() {
  int result = BUS_OK;
  window_ = CWindowBus::CreateWindow(
      msg::kServerWindowTitle,
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return OnMessage(message, wParam, lParam);
      },
      &result);
  if (!window_) return result == BUS_OK ? BUS_SYSTEM : result;
  self_ = window_->Handle();
  return BUS_OK;
}

void CServerWindow::Destroy() { window_.reset(); }

intptr_t CServerWindow::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  try {
    return Handle(message, wParam, lParam);
  } catch (...) {
    // A message whose handling ran out of memory is lost (a request then
    // goes unanswered and its sender times out); the window goes on.
    return message == kWmCopyData ? -1 : 0;
  }
}

intptr_t CServerWindow::Handle(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kWmCopyData: {
      const auto* request = reinterpret_cast<const CopyDataRecord*>(lParam);
      if (!request) return -1;
      return receiver_.OnCopyData(*request, self_);
    }
    case kWmSlotFreed:
      receiver_.OnSlotFreed();
      return 0;
    case kWmServerEvent:
      OnServerEvent(wParam, lParam);
      return 0;
    case kWmTimer:
      if (actions_.discoveryTick) actions_.discoveryTick();
      return 0;
    default:
      return 0;
  }
}

const char* CServerWindow::CmdDoneLine(uint32_t code) {
  switch (code) {
    case msg::CMD_SET_LINK_TYPE: return "Set link done\r\n";
    case msg::CMD_OPEN_LINK: return "Open link done\r\n";
    case msg::CMD_CLOSE_LINK: return "close link done\r\n";
    case EVT_FILE_CREATED: return "Create File done\r\n";
    case EVT_FILE_WRITE: return "Write File...\r\n";
    case EVT_FILE_CLOSED: return "Close File done\r\n";
    case EVT_DNC_DONE: return "Work Download is done\r\n";
    default: return nullptr;
  }
}

void CServerWindow::OnServerEvent(uintptr_t event, intptr_t value) {
  switch (event) {
    case MSG_CMD_DONE: {
      const char* line = CmdDoneLine(static_cast<uint32_t>(value));
      if (line && log_) log_(line);
      break;
    }
    case MSG_LINK_TIMEOUT:
      reopenTarget_ = static_cast<uint32_t>(value);
      if (log_) log_("通讯超时！\r\n");
      break;
    case MSG_CONTROLLER_FOUND: {
      if (log_) {
        log_("发现控制卡\r\n");
        const uint32_t a = static_cast<uint32_t>(value);
        char line[40];
        std::snprintf(line, sizeof line, "IP:%u.%u.%u.%u\r\n", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF,
                      a >> 24);
        log_(line);
      }
      // Only a link that was lost is reopened: target 0 names no controller,
      // and reopening it would drop a link an HMI opened meanwhile.
      if (actions_.reopen && reopenTarget_ != 0) actions_.reopen(reopenTarget_);
      break;
    }
    case MSG_LOCAL_IP:
      addressLabel_ = FormatAddressLabel(static_cast<uint32_t>(value));
      if (log_) log_(addressLabel_);
      break;
    default:
      // The jog events arrive with the window shell; until then they have
      // nothing to act on.
      break;
  }
}

std::string CServerWindow::FormatAddressLabel(uint32_t a) {
  char text[48];
  std::snprintf(text, sizeof text, "本机IP:%u.%u.%u.%u\r\n", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF,
                a >> 24);
  return text;
}

}  // namespace tevo
