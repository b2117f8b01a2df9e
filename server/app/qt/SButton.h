#pragma once
// A jog button: reports the left mouse button going down and coming up,
// never a click. The window turns these into jog start and stop.
//
// A press is always followed by exactly one release report: when the button
// goes up, and also when the button is hidden or its window loses the
// activation while the button is held (the machine must not keep moving
// because the release went to another window).
//
// Thread rules: GUI thread only.

#include <QPushButton>

namespace tevo {

class CSButton : public QPushButton {
  Q_OBJECT

 public:
  // `number` is what the reports carry (ctl::kJogUp .. ctl::kJogRight).
  CSButton(int number, const QString& caption, QWidget* parent);

  int Number() const { return number_; }
  bool Held() const { return held_; }

 signals:
  void JogPressed(int number);
  void JogReleased(int number);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Release();

  int number_;
  bool held_ = false;
};

}  // namespace tevo
