#pragma once
// CDllWnd: the library's hidden reply window, titled TEVO_DLL_WND. The server
// sends its replies and status pushes to it. It holds the ClientContext of the
// exchange.
//
// Thread rules: the window belongs to the thread that created it (the thread
// of the first InitBoard); its handler, and so the reply handler, runs only on
// that thread while it pumps (inside a send or a wait). Destroy it on that
// thread.

#include <memory>

#include "client/ClientContext.h"
#include "client/StatusArea.h"
#include "client/TransferProgress.h"
#include "platform/WindowBus.h"

namespace tevo::client {

class CDllWnd {
 public:
  // Message the server may use to show "From Server Data"; handled as a no-op.
  static constexpr uint32_t kWmServerData = kWmUser + 100;

  // Creates the window on the calling thread. Null when the bus cannot make
  // it; *busResult (if given) then holds the BusResult. Progress pushes go
  // to `progress` (none: they are dropped).
  static std::unique_ptr<CDllWnd> Create(CStatusArea& status, int* busResult = nullptr,
                                         CTransferProgress* progress = nullptr);

  CDllWnd(const CDllWnd&) = delete;
  CDllWnd& operator=(const CDllWnd&) = delete;

  ClientContext& Context() { return context_; }
  WindowHandle Handle() const;

 private:
  CDllWnd(CStatusArea& status, CTransferProgress* progress) : status_(status), progress_(progress) {}
  intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  CStatusArea& status_;
  CTransferProgress* progress_;
  ClientContext context_;
  std::unique_ptr<CMessageWindow> window_;
};

}  // namespace tevo::client
