#include "server/app/ServerWindow.h"

#include "server/app/ServerShell.h"
#include "server/app/ShellInbox.h"
#include "server/service/MessageFormat.h"
#include "server/service/RequestReceiver.h"
#include "server/service/ServerEvent.h"

namespace tevo {

CServerWindow::CServerWindow(CRequestReceiver& receiver, CServerShell& shell, CShellInbox* inbox,
                             std::function<void()> timerTick)
    : receiver_(receiver), shell_(shell), inbox_(inbox), timerTick_(std::move(timerTick)) {}

CServerWindow::~CServerWindow() { Destroy(); }

int CServerWindow::Create() {
  int result = BUS_OK;
  window_ = CWindowBus::CreateWindow(
      msg::kServerWindowTitle,
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { return OnMessage(message, wParam, lParam); },
      &result);
  if (!window_) return result == BUS_OK ? BUS_SYSTEM : result;
  self_ = window_->Handle();
  if (inbox_) inbox_->Attach(self_);
  return BUS_OK;
}

void CServerWindow::Destroy() { window_.reset(); }

intptr_t CServerWindow::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  try {
    return Dispatch(message, wParam, lParam);
  } catch (...) {
    // A message whose handling ran out of memory is lost (a request then
    // goes unanswered and its sender times out); the window goes on.
    return message == kWmCopyData ? -1 : 0;
  }
}

intptr_t CServerWindow::Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam) {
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
      shell_.OnServerEvent(wParam, lParam);
      return 0;
    case kWmShellInput:
      if (inbox_) {
        while (std::optional<ShellEvent> event = inbox_->Take()) shell_.OnInput(*event);
      }
      return 0;
    case kWmTimer:
      if (timerTick_) timerTick_();
      return 0;
    case kWmClose:
      shell_.OnClose();
      return 0;
    case kWmQuit:
      // Only a pump inside a running action hands the quit message to the
      // window; the loop must still see it.
      shell_.OnQuitTakenByAction();
      return 0;
    default:
      return 0;
  }
}

}  // namespace tevo
