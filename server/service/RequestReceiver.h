#pragma once
// The main window's handling of copy-data requests from the client library.
//
// GetServerVersion and REQ_HELLO are answered at once on the window thread and
// never touch the slot; every other request goes to the mailbox, which runs
// them one at a time in arrival order. A request longer than the 1024-byte
// request buffer of the library is refused (handler result -1, one log line);
// the library never sends one, so it is dropped rather than cut short.
//
// Thread rules: window thread only.

#include <atomic>
#include <cstdint>

#include "platform/WindowBus.h"
#include "server/service/LogSink.h"

namespace tevo {

class CReplySender;
class CRequestMailbox;
class CStatusBlock;

class CRequestReceiver {
 public:
  CRequestReceiver(CRequestMailbox& mailbox, const CStatusBlock& status, const CReplySender& sender,
                   LogSink log, uint32_t serverVersion);

  // The WM_COPYDATA handler. `self` is the main window, stored as the owner of
  // queued requests. Returns the handler result carried back to the sender:
  // 0, or -1 for a refused request.
  intptr_t OnCopyData(const CopyDataRecord& request, const WindowHandle& self);
  // kWmSlotFreed: admit the next waiting request.
  void OnSlotFreed();
  // A flag that ends the wait of a direct answer for a client that does not
  // take it (set when the program is ending), as the worker's replies have.
  void SetSendCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

 private:
  void AnswerVersion();
  void AnswerHello();

  CRequestMailbox& mailbox_;
  const CStatusBlock& status_;
  const CReplySender& sender_;
  LogSink log_;
  uint32_t serverVersion_;
  const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace tevo
