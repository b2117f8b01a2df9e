#pragma once
// The server's main window on the window bus, titled TEVO-Server: the address
// clients send their requests to and the target of every WM_SERVER_EVENT.
//
// Its handler takes copy-data requests (through CRequestReceiver), admits the
// next waiting request when the worker frees the slot, hands WM_SERVER_EVENT
// notifications, the operator's input and a close from outside to the shell
// model, and runs one discovery tick on each timer message.
//
// Thread rules: Create, Destroy and the handler run on the window thread, the
// thread that pumps the window's messages. Handle() is safe anywhere once
// Create has returned.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/WindowBus.h"

namespace tevo {

class CRequestReceiver;
class CServerShell;
class CShellInbox;

class CServerWindow {
 public:
  // `inbox` may be null (no view sends input). `timerTick` runs on every
  // timer message.
  CServerWindow(CRequestReceiver& receiver, CServerShell& shell, CShellInbox* inbox,
                std::function<void()> timerTick = {});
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
  intptr_t Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam);

 private:
  CRequestReceiver& receiver_;
  CServerShell& shell_;
  CShellInbox* inbox_;
  std::function<void()> timerTick_;
  std::unique_ptr<CMessageWindow> window_;
  WindowHandle self_;
};

}  // namespace tevo
