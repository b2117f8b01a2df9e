#pragma once
// The Qt window shell: CServerDlg, the progress dialog, the About box and
// the tray icon, driven by the shell model through IShellView.
//
// Every IShellView call may come from any thread: it is queued to the GUI
// thread (the thread that built the front end) and returns at once; the
// calls take effect in the order they were made. Calls after Close() are
// dropped.
//
// Without a system tray the operator could never bring a hidden window
// back, so then the window is shown at start and "hide" only minimises it.

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "server/app/ShellFrontEnd.h"
#include "server/app/qt/ServerDlg.h"

class QApplication;
class QObject;

namespace tevo {

class CAboutDlg;
class CTrayIcon;
namespace gui {
class CProcess;
}

struct QtFrontEndOptions {
  // Unset: the user interface language decides.
  std::optional<bool> english;
  // Unset: the file-open dialog.
  CServerDlg::FileChooser chooser;
  // Unset: QSystemTrayIcon::isSystemTrayAvailable().
  std::function<bool()> trayAvailable;
};

class CQtFrontEnd : public IShellFrontEnd {
 public:
  // Needs a QApplication: either `app` (owned from here on) or one that
  // the caller made. Construct and use on the GUI thread.
  explicit CQtFrontEnd(QtFrontEndOptions options = {}, std::unique_ptr<QApplication> app = nullptr);
  ~CQtFrontEnd() override;
  CQtFrontEnd(const CQtFrontEnd&) = delete;
  CQtFrontEnd& operator=(const CQtFrontEnd&) = delete;

  // IShellFrontEnd (GUI thread).
  void Build(IShellInput& input) override;
  int Exec() override;
  void ShowStartupMessage(const std::string& text) override;

  // IShellView (any thread).
  void SetLogText(const std::string& text) override;
  void SetAddressLabel(const std::string& text) override;
  void SetChecked(int controlId, bool checked) override;
  void SetVisible(bool visible) override;
  void ShowAbout() override;
  void ShowProgress() override;
  void SetProgress(int percent) override;
  void HideProgress() override;
  void ShowTray() override;
  void Close() override;

  // The widgets, once built (GUI thread; for tests and screenshots).
  CServerDlg* Dialog() const { return dialog_.get(); }
  gui::CProcess* Progress() const { return progress_.get(); }
  CAboutDlg* About() const { return about_.get(); }
  CTrayIcon* Tray() const { return tray_.get(); }
  bool TrayInUse() const { return trayInUse_; }

 private:
  // Runs `task` on the GUI thread, after everything queued before it.
  void Post(std::function<void()> task);
  bool TrayAvailable() const;

  QtFrontEndOptions options_;
  std::unique_ptr<QApplication> app_;   // first in, last out
  std::unique_ptr<QObject> receiver_;   // lives on the GUI thread; queued calls run on it
  std::unique_ptr<CServerDlg> dialog_;
  std::unique_ptr<gui::CProcess> progress_;
  std::unique_ptr<CAboutDlg> about_;
  std::unique_ptr<CTrayIcon> tray_;
  bool trayInUse_ = false;
  std::atomic<bool> closed_{false};  // Close() was called (any thread)
  bool closeDone_ = false;            // its queued part ran (GUI thread)
};

// The front end for the server program, or null when no display can be used
// (see CDisplayProbe). Makes the QApplication on `argc`/`argv`, which must
// outlive the front end.
std::unique_ptr<IShellFrontEnd> CreateQtFrontEnd(int& argc, char** argv);

}  // namespace tevo
