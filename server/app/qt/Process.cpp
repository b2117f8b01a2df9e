#include "server/app/qt/Process.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "server/app/DialogTemplate.h"
#include "server/app/ShellInput.h"
#include "server/app/qt/AppIcon.h"

namespace tevo::gui {

CProcess::CProcess(IShellInput& input, QWidget* parent) : QDialog(parent), input_(input) {
  setWindowTitle(QString::fromUtf8(CDialogTemplate::kProgressTitle));
  setWindowIcon(CAppIcon::Icon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  bar_ = new QProgressBar(this);
  bar_->setObjectName("progress1012");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setMinimumWidth(280);

  ok_ = new QPushButton(QString::fromUtf8("确定"), this);
  ok_->setObjectName("ok");
  ok_->hide();
  ok_->setAutoDefault(false);
  cancel_ = new QPushButton(QString::fromUtf8("取消"), this);
  cancel_->setObjectName("cancel");
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &CProcess::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(bar_);
  layout->addLayout(buttons);
  setFixedSize(sizeHint());
}

void CProcess::ShowProgress() {
  // Changing the flags re-creates the native window, so set them while hidden.
  if (!(windowFlags() & Qt::WindowStaysOnTopHint)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
  bar_->setValue(0);
  show();  // first: the window frame is known once the window is shown
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  raise();
}

void CProcess::SetProgress(int percent) { bar_->setValue(std::clamp(percent, 0, 100)); }

void CProcess::HideProgress() {
  hide();
  if (windowFlags() & Qt::WindowStaysOnTopHint) setWindowFlag(Qt::WindowStaysOnTopHint, false);
}

void CProcess::reject() {
  input_.CancelTransfer();
  HideProgress();
}

// The OK button is never shown, and Enter leaves the dialog up: only Cancel
// takes it away while a transfer runs.
void CProcess::accept() {}

}  // namespace tevo::gui
