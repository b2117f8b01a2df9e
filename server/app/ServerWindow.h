#pragma once
// The server's main window on the window bus, titled TEVO-Server: the address
// clients send their requests to and the target of every WM_SERVER_EVENT.
//
// Its handler takes copy-data requests (through CRequestReceiver), admits the
// next waiting request when the worker frees the slot, and handles
// WM_SERVER_EVENT notifications: MSG_CMD_DONE logs the lines of its table,
// MSG_LINK_TIMEOUT remembers the target that timed out, MSG_CONTROLLER_FOUND
// logs the controller and reopens the link on that target, MSG_LOCAL_IP sets
// the address label (and logs it: the headless shell has no label to show).
// Each timer message runs one discovery tick.
//
// Thread rules: Create, Destroy and the handler run on the window thread, the
// thread that pumps the window's messages. Handle() is safe anywhere once
// Create has returned.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/WindowBus.h"
#include "server/service/LogSink.h"

namespace tevo {

class CRequestReceiver;

// What the window does on its events; the caller supplies how.
struct WindowActions {
  // Reopens the link on a target (under the board lock).
  std::function<void(uint32_t target)> reopen;
  // One tick of the discovery broadcast (on every timer message).
  std::function<void()> discoveryTick;
};

class CServerWindow {
 public:
  CServerWindow(CRequestReceiver& receiver, LogSink log, WindowActions actions = {});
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
  intptr_t Handle(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // The log line of a MSG_CMD_DONE code, or null when it logs nothing.
  static const char* CmdDoneLine(uint32_t code);
  // The address label: "本机IP:a.b.c.d\r\n", empty until an address is known.
  const std::string& AddressLabel() const { return addressLabel_; }
  // Formats an address (first octet in the low byte) for the label.
  static std::string FormatAddressLabel(uint32_t address);

 private:
  void OnServerEvent(uintptr_t event, intptr_t value);

  CRequestReceiver& receiver_;
  LogSink log_;
  WindowActions actions_;
  std::string addressLabel_;
  // The target of the link that timed out; reopened when a controller
  // (re)connects. 0 until a time-out, and then nothing is reopened.
  uint32_t reopenTarget_ = 0;
  std::unique_ptr<CMessageWindow> window_;
  WindowHandle self_;
};

}  // namespace tevo
