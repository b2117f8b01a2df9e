#pragma once
// The GUI's way to the shell model: what the operator did, handed to the
// window thread in the order it happened.
//
// Thread rules: every call may come from any thread (normally the GUI
// thread) and returns at once; the window thread handles the input later, in
// order. Nothing here waits for the board lock or the link. CancelTransfer is
// the exception that acts at once: it sets the transfer-cancel flag, which a
// running download reads between chunks.

#include <cstdint>
#include <string>

namespace tevo {

// Control ids of the window (dialog template 102).
namespace ctl {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kFileList = 1000;
inline constexpr int kAddressLabel = 1001;
inline constexpr int kDhcpCheck = 1003;
inline constexpr int kLogView = 1004;
inline constexpr int kLinkTypes = 1005;
inline constexpr int kCloseFile = 1006;
inline constexpr int kUploadFile = 1007;
inline constexpr int kDeleteFile = 1008;
inline constexpr int kDeleteAll = 1009;
inline constexpr int kDownload = 1010;
inline constexpr int kConsoleCheck = 1011;
inline constexpr int kHmi = 1012;
inline constexpr int kVersion = 1013;
inline constexpr int kJogUpTemplate = 1014;
inline constexpr int kJogLeftTemplate = 1015;
inline constexpr int kHome = 1016;
inline constexpr int kJogRightTemplate = 1017;
inline constexpr int kJogDownTemplate = 1018;
inline constexpr int kStart = 1019;
inline constexpr int kStop = 1020;
inline constexpr int kUsbLink = 1021;
inline constexpr int kLanLink = 1022;
inline constexpr int kStatus = 1023;
inline constexpr int kModifyParam = 1024;
inline constexpr int kDnc = 1025;
inline constexpr int kClearAlarm = 1026;
inline constexpr int kErrorCodes = 1027;
inline constexpr int kClientNum = 1034;
inline constexpr int kClient1 = 1035;
inline constexpr int kClient2 = 1036;
inline constexpr int kNewRead = 1037;
inline constexpr int kWorkWhileDownload = 1038;
inline constexpr int kSetLogic = 1039;
inline constexpr int kGradualDa = 1040;
// The jog buttons that replace the template's four: ids 1..4 in the order
// up, down, left, right. Their presses carry these numbers.
inline constexpr int kJogUp = 1;
inline constexpr int kJogDown = 2;
inline constexpr int kJogLeft = 3;
inline constexpr int kJogRight = 4;
}  // namespace ctl

// System-menu commands and tray notifications, with the Windows values.
namespace sys {
inline constexpr uint32_t kAbout = 0x0010;
inline constexpr uint32_t kMinimize = 0xF020;
inline constexpr uint32_t kMaximize = 0xF030;
inline constexpr uint32_t kClose = 0xF060;
inline constexpr uint32_t kTrayIconId = 128;
inline constexpr uint32_t kLeftDoubleClick = 0x0203;
inline constexpr uint32_t kRightButtonUp = 0x0205;
}  // namespace sys

class IShellInput {
 public:
  virtual ~IShellInput() = default;

  // A button click (WM_COMMAND): test-panel ids, 1 (OK, Enter: hide) and 2
  // (Cancel, Escape, the tray menu's "关闭": end the program).
  virtual void Command(int controlId) = 0;
  // A checkbox changed by a click; `checked` is its new state.
  virtual void CheckboxClicked(int controlId, bool checked) = 0;
  // A jog button (ctl::kJogUp..kJogRight) pressed or released.
  virtual void JogPressed(int button) = 0;
  virtual void JogReleased(int button) = 0;
  // The file dialog of button 1010, 1025 or 1038 was accepted with `path`
  // (UTF-8). A cancelled dialog reports nothing.
  virtual void FileChosen(int controlId, const std::string& path) = 0;
  // System menu and title bar: sys::kAbout, kMinimize, kMaximize, kClose.
  virtual void SysCommand(uint32_t command) = 0;
  // A mouse event on the tray icon (icon id, mouse message).
  virtual void TrayNotify(uint32_t iconId, uint32_t mouseMessage) = 0;
  // The progress dialog's Cancel: sets the transfer-cancel flag now.
  virtual void CancelTransfer() = 0;
};

}  // namespace tevo
