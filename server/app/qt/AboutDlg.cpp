/*
 * Builds the About dialog from the template strings and the drawn icon, lays it out in a grid
 * fixed to its hint size, and positions it before showing it application-modal; OK accepts it.
 */
#include "server/app/qt/AboutDlg.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "server/app/DialogTemplate.h"
#include "server/app/qt/AppIcon.h"

namespace tevo {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(CDialogTemplate::kAboutTitle));
  setWindowIcon(CAppIcon::Icon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowModality(Qt::ApplicationModal);

  auto* icon = new QLabel(this);
  icon->setPixmap(CAppIcon::Pixmap(48));
  auto* version = new QLabel(QString::fromUtf8(CDialogTemplate::kAboutVersion), this);
  version->setObjectName("version");
  auto* note = new QLabel(QString::fromUtf8("TEVO-Server 控制卡通讯服务"), this);
  ok_ = new QPushButton(QString::fromUtf8("确定"), this);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QGridLayout(this);
  layout->setHorizontalSpacing(16);
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(version, 0, 1);
  layout->addWidget(note, 1, 1);
  layout->addWidget(ok_, 0, 2, Qt::AlignTop);
  // The size is fixed after layout so that the dialog cannot be resized.
  setFixedSize(sizeHint());
}

void CAboutDlg::Present(QWidget* over) {
  QRect frame = frameGeometry();
  // A hidden or minimized window gives no useful centre, so the primary screen's free area is used
  // instead; with no screen, the dialog keeps its position.
  if (over && over->isVisible() && !over->isMinimized()) {
    frame.moveCenter(over->frameGeometry().center());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    frame.moveCenter(screen->availableGeometry().center());
  }
  move(frame.topLeft());
  show();
  raise();
  activateWindow();
}

}  // namespace tevo
