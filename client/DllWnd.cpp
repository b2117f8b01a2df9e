/*
 * Makes the library's hidden reply window through the window bus and turns each copy-data message
 * into a call to the reply handler, which fills the window's ClientContext; other messages are
 * ignored.
 */
#include "client/DllWnd.h"

#include "client/ReplyHandler.h"
#include "server/service/MessageFormat.h"

namespace tevo::client {

std::unique_ptr<CDllWnd> CDllWnd::Create(CStatusArea& status, int* busResult, CTransferProgress* progress) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<CDllWnd> wnd(new CDllWnd(status, progress));
  CDllWnd* self = wnd.get();
  int result = BUS_OK;
  wnd->window_ = CWindowBus::CreateWindow(
      msg::kClientWindowTitle,
      [self](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return self->OnMessage(message, wParam, lParam);
      },
      &result);
  // The bus result is reported before the null check, so a caller also learns why creation failed.
  if (busResult) *busResult = result;
  if (!wnd->window_) return nullptr;
  return wnd;
}

WindowHandle CDllWnd::Handle() const { return window_ ? window_->Handle() : WindowHandle{}; }

intptr_t CDllWnd::OnMessage(uint32_t message, uintptr_t /*wParam*/, intptr_t lParam) {
  // A zero lParam carries no record and is skipped.
  if (message == kWmCopyData && lParam != 0) {
    const auto* record = reinterpret_cast<const CopyDataRecord*>(lParam);
    HandleReply(context_, status_, record->code, static_cast<const uint8_t*>(record->data),
                record->length, progress_);
  }
  // kWmServerData and everything else: nothing to show on this platform.
  return 0;
}

}  // namespace tevo::client
