#pragma once
// The shell model: what the server's window shows and does, without any GUI
// code. It keeps the log view and the address label, the DHCP and console
// checkboxes and the window's visibility; it handles the WM_SERVER_EVENT
// notifications, the operator's input from the view, and a close from
// outside. A view (the Qt window, later the Win32 one) shows what it says;
// without a view (headless) every log line and the label go to standard
// output as they come.
//
// Actions that take the board lock (test-panel buttons, jog presses and
// releases, the reopen of a lost link, the close of the LAN server) run one
// at a time. The window thread keeps delivering its messages while an
// action waits for the link, and the board lock is not re-entrant: an action
// that arrives while another one runs is queued and runs, in the order it
// came, once the running one has released the lock. Log lines, the label,
// visibility and the checkboxes are handled at once.
//
// Thread rules: the window thread only (the view queues what it is told).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "server/app/LogView.h"
#include "server/app/ShellInbox.h"
#include "server/service/LogSink.h"

namespace tevo {

class CTestPanel;
class IShellView;

class CServerShell {
 public:
  struct Hooks {
    // The DHCP box was checked by a click: start the outside DHCP server.
    std::function<void()> startExternalDhcp;
    // The console box: the DHCP server's event lines on or off.
    std::function<void(bool on)> setConsole;
    // A close from outside closes the LAN controller server first.
    std::function<void()> closeLan;
    // Makes the window thread's message loop end (posts its quit message).
    std::function<void()> endLoop;
    // Set when the program is ending: a send from the window thread to a
    // client that does not take it gives up.
    std::atomic<bool>* stopping = nullptr;
  };

  // `panel` may be null (no controller: its actions do nothing); `view` may
  // be null (headless); `out` takes the headless lines.
  CServerShell(CTestPanel* panel, IShellView* view, LogSink out, Hooks hooks);

  // Start-up state: the DHCP box checked without running its handler.
  void Start();
  // Appends a line to the log view.
  void Log(const std::string& line);
  // The address label from the PC's LAN address (first octet in the low byte).
  void SetLocalAddress(uint32_t address);

  void OnServerEvent(uintptr_t event, intptr_t value);
  void OnInput(const ShellEvent& event);
  // WM_CLOSE from outside the window (the quit command, a stop signal).
  void OnClose();
  // The loop's quit message was taken by a pump inside a running action: it
  // is asked for again once the action is over.
  void OnQuitTakenByAction();

  const CLogView& LogView() const { return log_; }
  const std::string& AddressLabel() const { return label_; }
  bool Visible() const { return visible_; }
  bool DhcpChecked() const { return dhcpChecked_; }
  bool ConsoleChecked() const { return consoleChecked_; }
  bool EndRequested() const { return endRequested_; }
  // True while an action holds (or waits for) the board lock on this thread.
  bool Acting() const { return acting_; }

  // The log line of a MSG_CMD_DONE code, or null when it logs nothing.
  static const char* CmdDoneLine(uint32_t code);
  // "本机IP:a.b.c.d\r\n", first octet from the low byte.
  static std::string FormatAddressLabel(uint32_t address);

 private:
  void RunAction(std::function<void()> action);
  void OnCommand(int id);
  void OnCheckbox(int id, bool checked);
  void OnSysCommand(uint32_t command);
  void OnTrayNotify(uint32_t iconId, uint32_t mouseMessage);
  void SetVisible(bool visible);
  void EndProgram();

  CTestPanel* panel_;
  IShellView* view_;
  LogSink out_;
  Hooks hooks_;
  CLogView log_;
  std::string label_;
  bool visible_ = false;
  bool dhcpChecked_ = false;
  bool consoleChecked_ = false;
  bool endRequested_ = false;
  bool closing_ = false;
  // The target of the link that timed out; reopened when a controller
  // (re)connects. 0 until a time-out, and then nothing is reopened.
  uint32_t reopenTarget_ = 0;
  bool acting_ = false;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace tevo
