#pragma once
// The About box (template 100): the icon, "Server，1.0 版" and OK.
//
// Thread rules: GUI thread only.

#include <QDialog>

class QPushButton;

namespace tevo {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // Shows it application-modal without a nested event loop, centred over
  // `over` when that window is visible, else on the primary screen.
  void Present(QWidget* over);

  QPushButton* OkButton() const { return ok_; }

 private:
  QPushButton* ok_;
};

}  // namespace tevo
