#include "server/app/ServerShell.h"

#include <cstdio>

#include "server/app/ShellView.h"
#include "server/app/TestPanel.h"
#include "server/service/MessageFormat.h"
#include "server/service/ServerEvent.h"

namespace tevo {

CServerShell::CServerShell(CTestPanel* panel, IShellView* view, LogSink out, Hooks hooks)
    : panel_(panel), view_(view), out_(std::move(out)), hooks_(std::move(hooks)) {}

void CServerShell::Start() {
  dhcpChecked_ = true;
  if (view_) view_->SetChecked(ctl::kDhcpCheck, true);
}

void CServerShell::Log(const std::string& line) {
  const std::string& text = log_.Append(line);
  if (view_) {
    view_->SetLogText(text);
  } else if (out_) {
    out_(line);
  }
}

void CServerShell::SetLocalAddress(uint32_t address) {
  label_ = FormatAddressLabel(address);
  if (view_) {
    view_->SetAddressLabel(label_);
  } else if (out_) {
    out_(label_);
  }
}

void CServerShell::RunAction(std::function<void()> action) {
  if (acting_) {
    waiting_.push_back(std::move(action));
    return;
  }
  acting_ = true;
  for (;;) {
    try {
      action();
    } catch (...) {
      // An action that ran out of memory is lost; the ones after it run.
    }
    if (waiting_.empty()) break;
    action = std::move(waiting_.front());
    waiting_.pop_front();
  }
  acting_ = false;
  // The quit message may have been taken by a pump inside the action: ask
  // again now that the loop can see it.
  if (endRequested_ && hooks_.endLoop) hooks_.endLoop();
}

void CServerShell::OnServerEvent(uintptr_t event, intptr_t value) {
  switch (event) {
    case MSG_CMD_DONE: {
      const char* line = CmdDoneLine(static_cast<uint32_t>(value));
      if (line) Log(line);
      break;
    }
    case MSG_LINK_TIMEOUT:
      reopenTarget_ = static_cast<uint32_t>(value);
      Log("通讯超时！\r\n");
      break;
    case MSG_CONTROLLER_FOUND: {
      Log("发现控制卡\r\n");
      const uint32_t a = static_cast<uint32_t>(value);
      char line[40];
      std::snprintf(line, sizeof line, "IP:%u.%u.%u.%u\r\n", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
      Log(line);
      // Only a link that was lost is reopened: target 0 names no controller,
      // and reopening it would drop a link an HMI opened meanwhile. The
      // target is read when the reopen runs.
      RunAction([this] {
        if (panel_ && reopenTarget_ != 0) panel_->Reopen(reopenTarget_);
      });
      break;
    }
    case MSG_LOCAL_IP:
      SetLocalAddress(static_cast<uint32_t>(value));
      break;
    case MSG_JOG_DOWN: {
      const int button = static_cast<int>(value);
      RunAction([this, button] {
        if (panel_) panel_->JogPressed(button);
      });
      break;
    }
    case MSG_JOG_UP:
      RunAction([this] {
        if (panel_) panel_->JogReleased();
      });
      break;
    default:
      break;
  }
}

void CServerShell::OnInput(const ShellEvent& event) {
  switch (event.kind) {
    case ShellEvent::Kind::kCommand:
      OnCommand(event.id);
      break;
    case ShellEvent::Kind::kCheckbox:
      OnCheckbox(event.id, event.value != 0);
      break;
    case ShellEvent::Kind::kJogPressed:
      OnServerEvent(MSG_JOG_DOWN, event.id);
      break;
    case ShellEvent::Kind::kJogReleased:
      OnServerEvent(MSG_JOG_UP, event.id);
      break;
    case ShellEvent::Kind::kFileChosen: {
      const int id = event.id;
      const std::string path = event.path;
      RunAction([this, id, path] {
        if (panel_) panel_->FileChosen(id, path);
      });
      break;
    }
    case ShellEvent::Kind::kSysCommand:
      OnSysCommand(static_cast<uint32_t>(event.id));
      break;
    case ShellEvent::Kind::kTrayNotify:
      OnTrayNotify(static_cast<uint32_t>(event.id), event.value);
      break;
  }
}

void CServerShell::OnCommand(int id) {
  switch (id) {
    case ctl::kOk:
      SetVisible(false);
      return;
    case ctl::kCancel:
      EndProgram();
      return;
    default:
      RunAction([this, id] {
        if (panel_) panel_->Click(id);
      });
      return;
  }
}

void CServerShell::OnCheckbox(int id, bool checked) {
  if (id == ctl::kDhcpCheck) {
    dhcpChecked_ = checked;
    if (checked) {
      if (hooks_.startExternalDhcp) hooks_.startExternalDhcp();
      Log("DHCP Server is runing...\r\n");
    } else {
      // Neither the outside DHCP server nor the built-in one is stopped.
      Log("DHCP Server is stopped!\r\n");
    }
  } else if (id == ctl::kConsoleCheck) {
    consoleChecked_ = checked;
    if (hooks_.setConsole) hooks_.setConsole(checked);
  }
}

void CServerShell::OnSysCommand(uint32_t command) {
  if ((command & 0xFFF0) == sys::kAbout) {
    if (view_) view_->ShowAbout();
  } else if (command == sys::kMinimize || command == sys::kClose) {
    // Minimising or closing from the title bar only hides the window.
    SetVisible(false);
  }
  // Maximise does nothing.
}

void CServerShell::OnTrayNotify(uint32_t iconId, uint32_t mouseMessage) {
  if (iconId != sys::kTrayIconId) return;
  if (mouseMessage == sys::kLeftDoubleClick) SetVisible(true);
  // The right-click menu is the view's own; its "关闭" comes back as command 2.
}

void CServerShell::SetVisible(bool visible) {
  visible_ = visible;
  if (view_) view_->SetVisible(visible);
}

void CServerShell::EndProgram() {
  if (hooks_.stopping) hooks_.stopping->store(true);
  endRequested_ = true;
  if (hooks_.endLoop) hooks_.endLoop();
}

void CServerShell::OnClose() {
  if (closing_) return;
  closing_ = true;
  // From now on the window thread's own sends give up on a client that does
  // not take them; the close itself waits for a running action to finish.
  if (hooks_.stopping) hooks_.stopping->store(true);
  RunAction([this] {
    if (hooks_.closeLan) hooks_.closeLan();
    EndProgram();
  });
}

void CServerShell::OnQuitTakenByAction() {
  endRequested_ = true;
  if (!acting_ && hooks_.endLoop) hooks_.endLoop();
}

const char* CServerShell::CmdDoneLine(uint32_t code) {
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

std::string CServerShell::FormatAddressLabel(uint32_t a) {
  char text[48];
  std::snprintf(text, sizeof text, "本机IP:%u.%u.%u.%u\r\n", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
  return text;
}

}  // namespace tevo
