#pragma once
// What the window shell shows, as the shell model tells it: the log view's
// text, the address label, the checkbox states, the window's visibility, the
// About box and the file-transfer progress dialog.
//
// Thread rules: every call may come from any thread (the window thread, the
// command worker during a download, the window thread during a panel
// download). An implementation queues the change to its own GUI thread and
// returns at once: it never blocks the caller and never calls back into the
// shell model from inside these calls.

#include <string>

namespace tevo {

class IShellView {
 public:
  virtual ~IShellView() = default;

  // The whole text of the log view (control 1004): the kept lines joined
  // with nothing between; each line ends in "\r\n". UTF-8.
  virtual void SetLogText(const std::string& text) = 0;
  // The text of the address label (control 1001), "本机IP:a.b.c.d\r\n".
  virtual void SetAddressLabel(const std::string& text) = 0;
  // The check state of checkbox 1003 (DHCP) or 1011 (console), set by the
  // model (start-up checks the DHCP box without running its handler).
  virtual void SetChecked(int controlId, bool checked) = 0;
  // Shows the main window (normal size, brought to the front) or hides it.
  virtual void SetVisible(bool visible) = 0;
  // The About box (modal to the main window; the GUI thread only waits for
  // the operator, never for the shell model).
  virtual void ShowAbout() = 0;

  // The progress dialog "文件下载进度": shown centred on the primary screen,
  // on top of other windows, with the bar at 0.
  virtual void ShowProgress() = 0;
  // Bar position, 0..100.
  virtual void SetProgress(int percent) = 0;
  // Hidden again (and no longer on top).
  virtual void HideProgress() = 0;

  // The last step of start-up: the tray icon appears (tip "TEVO-Server").
  // A view that shows its icon from the start does nothing here.
  virtual void ShowTray() {}

  // The program ends: remove the tray icon, close every window and leave
  // the GUI's event loop.
  virtual void Close() = 0;
};

}  // namespace tevo
