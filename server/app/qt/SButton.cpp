#include "server/app/qt/SButton.h"

#include <QMouseEvent>

namespace tevo {

CSButton::CSButton(int number, const QString& caption, QWidget* parent)
    : QPushButton(caption, parent), number_(number) {
  // Enter on a focused jog button must not reach it as a click, and the
  // keyboard cannot hold a jog: the buttons take no focus.
  setAutoDefault(false);
  setFocusPolicy(Qt::NoFocus);
}

void CSButton::mousePressEvent(QMouseEvent* event) {
  QPushButton::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && !held_) {
    held_ = true;
    emit JogPressed(number_);
  }
}

void CSButton::mouseReleaseEvent(QMouseEvent* event) {
  QPushButton::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) Release();
}

void CSButton::hideEvent(QHideEvent* event) {
  QPushButton::hideEvent(event);
  Release();
}

void CSButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) Release();
}

void CSButton::Release() {
  if (!held_) return;
  held_ = false;
  emit JogReleased(number_);
}

}  // namespace tevo
