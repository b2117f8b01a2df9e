#pragma once
// The file-download progress dialog "文件下载进度" (template 129): one bar
// 0..100, an OK button that is never shown and a Cancel button. Cancel (the
// button, Escape or the title bar's close) sets the transfer-cancel flag
// through the shell input and hides the dialog.
//
// Thread rules: GUI thread only; the front end queues the model's calls here.

#include <QDialog>

class QProgressBar;
class QPushButton;

namespace tevo {
class IShellInput;
}

namespace tevo::gui {

class CProcess : public QDialog {
  Q_OBJECT

 public:
  explicit CProcess(IShellInput& input, QWidget* parent = nullptr);

  // Centred on the primary screen, on top of other windows, bar at 0.
  void ShowProgress();
  // Bar position, clamped to 0..100.
  void SetProgress(int percent);
  // Hidden, and no longer kept on top.
  void HideProgress();

  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* OkButton() const { return ok_; }

 public slots:
  void reject() override;
  void accept() override;

 private:
  IShellInput& input_;
  QProgressBar* bar_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace tevo::gui
