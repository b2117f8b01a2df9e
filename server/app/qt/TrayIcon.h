#pragma once
// The notification-area icon (id 128, tip "TEVO-Server") and its menu.
//
//   double click      TrayNotify(128, 0x203)   (the model shows the window)
//   right click       TrayNotify(128, 0x205), and the menu pops up:
//     "关于 Server(&A)..."  SysCommand(kAbout)
//     "关闭"               Command(2)              (ends the program)
//
// The window's own About item lives in its context menu; the tray menu
// carries it too, as the window is hidden most of the time.
//
// Thread rules: GUI thread only.

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace tevo {

class IShellInput;

class CTrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit CTrayIcon(IShellInput& input, QObject* parent = nullptr);
  ~CTrayIcon() override;

  void Show();
  // Removes the icon from the notification area.
  void Remove();

  QMenu* Menu() const { return menu_; }
  QSystemTrayIcon* Icon() const { return icon_; }

 private:
  IShellInput& input_;
  QMenu* menu_;
  QSystemTrayIcon* icon_;
};

}  // namespace tevo
