/*
 * Builds the notification-area icon and its two-item menu, then forwards every operator action on
 * either of them to IShellInput as a tray notification, SysCommand or Command. The menu is made
 * first because the icon is handed it through setContextMenu, and the destructor undoes this in
 * reverse. Show and Remove only change the icon's visibility.
 */
#include "server/app/qt/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "server/app/DialogTemplate.h"
#include "server/app/ShellInput.h"
#include "server/app/qt/AppIcon.h"

namespace tevo {

CTrayIcon::CTrayIcon(IShellInput& input, QObject* parent) : QObject(parent), input_(input) {
  // The menu has no parent widget (the tray owns no window): deleted here.
  menu_ = new QMenu;
  menu_->setObjectName("trayMenu");
  QAction* about = menu_->addAction(QString::fromUtf8(CDialogTemplate::kAboutMenuItem));
  about->setObjectName("about");
  menu_->addSeparator();
  QAction* close = menu_->addAction(QString::fromUtf8(CDialogTemplate::kTrayClose));
  close->setObjectName("close");
  connect(about, &QAction::triggered, this, [this] { input_.SysCommand(sys::kAbout); });
  // The menu's close item sends the same command as the window's Escape and hidden Cancel button.
  connect(close, &QAction::triggered, this, [this] { input_.Command(ctl::kCancel); });

  icon_ = new QSystemTrayIcon(CAppIcon::Icon(), this);
  icon_->setToolTip(QString::fromUtf8(CDialogTemplate::kTrayTip));
  icon_->setContextMenu(menu_);
  // Only a double click and a context request reach the model. A single click, a middle click and
  // any other reason are dropped. The context menu itself is popped up by Qt, through
  // setContextMenu.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
      case QSystemTrayIcon::DoubleClick:
        input_.TrayNotify(sys::kTrayIconId, sys::kLeftDoubleClick);
        break;
      case QSystemTrayIcon::Context:
        input_.TrayNotify(sys::kTrayIconId, sys::kRightButtonUp);
        break;
      default:
        break;
    }
  });
}

CTrayIcon::~CTrayIcon() {
  delete icon_;  // before the menu it refers to
  delete menu_;
}

void CTrayIcon::Show() { icon_->show(); }

// Hiding keeps the icon object alive, so Show can bring it back later.
void CTrayIcon::Remove() { icon_->hide(); }

}  // namespace tevo
