#pragma once
// The server's main window on the window bus, titled TEVO-Server: the address
// clients send their requests to and the target of every WM_SERVER_EVENT.
//
// Its handler takes copy-data requests (through CRequestReceiver), admits the
// next waiting request when the worker frees the slot, and handles
// WM_SERVER_EVENT notifications (MSG_CMD_DONE logs the lines of its table).
//
// Thread rules: Create, Destroy and the handler run on the window thread, the
// thread that pumps the window's messages. Handle() is safe anywhere once
// Create has returned.

#include <cstdint>
#include <memory>

#include "platform/WindowBus.h"
#include "server/service/LogSink.h"

namespace tevo {

class CRequestReceiver;

class CServerWindow {
 public:
  CServerWindow(CRequestReceiver& receiver, LogSink log);
  ~CServerWindow();
  CServerWindow(const CServerWindow&) = delete;
  CServerWindow& operator=(const CServerWindow&) = delete;

  // Creates the window on the calling thread; from here on clients can reach
  // the server. Returns BUS_OK or the bus's failure code.
  int Create();
  // Destroys the window (on its thread), removing its address.
  void Destroy();
  const WindowHandle& Handle() const { return self_; }

  // The window procedure.
  intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // The log line of a MSG_CMD_DONE code, or null when it logs nothing.
  static const char* CmdDoneLine(uint32_t code);

 private:
  void OnServerEvent(uintptr_t event, intptr_t value);

  CRequestReceiver& receiver_;
  LogSink log_;
  std::unique_ptr<CMessageWindow> window_;
  WindowHandle self_;
};

}  // namespace tevo
