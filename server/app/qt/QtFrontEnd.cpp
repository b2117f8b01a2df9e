#include "server/app/qt/QtFrontEnd.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QSystemTrayIcon>

#include "server/app/DialogTemplate.h"
#include "server/app/qt/AboutDlg.h"
#include "server/app/qt/AppIcon.h"
#include "server/app/qt/DisplayProbe.h"
#include "server/app/qt/Process.h"
#include "server/app/qt/TrayIcon.h"

namespace tevo {
namespace {

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

CQtFrontEnd::CQtFrontEnd(QtFrontEndOptions options, std::unique_ptr<QApplication> app)
    : options_(std::move(options)), app_(std::move(app)), receiver_(std::make_unique<QObject>()) {
  // The window hides rather than closes, and the About box may be the only
  // window on screen: closing it must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(CAppIcon::Icon());
}

CQtFrontEnd::~CQtFrontEnd() {
  // Widgets go before the receiver and the application.
  tray_.reset();
  about_.reset();
  progress_.reset();
  dialog_.reset();
  receiver_.reset();
}

void CQtFrontEnd::Build(IShellInput& input) {
  dialog_ = std::make_unique<CServerDlg>(input, options_.english, options_.chooser);
  progress_ = std::make_unique<gui::CProcess>(input);
  about_ = std::make_unique<CAboutDlg>();
  tray_ = std::make_unique<CTrayIcon>(input);
  trayInUse_ = TrayAvailable();
}

void CQtFrontEnd::ShowTray() {
  // The last step of start-up: the icon appears once the server serves.
  Post([this] {
    if (trayInUse_) {
      tray_->Show();
    } else {
      // No notification area to bring the window back from: show it now.
      dialog_->SetShown(true, true);
    }
  });
}

bool CQtFrontEnd::TrayAvailable() const {
  return options_.trayAvailable ? options_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

int CQtFrontEnd::Exec() {
  if (closeDone_) return 0;  // the loop would wait for a quit that came already
  return QApplication::exec();
}

void CQtFrontEnd::ShowStartupMessage(const std::string& text) {
  QString shown = Utf8(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(CDialogTemplate::kTitle), shown, QMessageBox::Ok);
  box.setWindowIcon(CAppIcon::Icon());
  box.exec();
}

void CQtFrontEnd::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(
      receiver_.get(),
      [this, task = std::move(task)] {
        if (closed_.load() || !dialog_) return;  // not built yet, or closed
        task();
      },
      Qt::QueuedConnection);
}

void CQtFrontEnd::SetLogText(const std::string& text) {
  Post([this, text = Utf8(text)] { dialog_->SetLogText(text); });
}

void CQtFrontEnd::SetAddressLabel(const std::string& text) {
  Post([this, text = Utf8(text)] { dialog_->SetAddressLabel(text); });
}

void CQtFrontEnd::SetChecked(int controlId, bool checked) {
  Post([this, controlId, checked] { dialog_->SetChecked(controlId, checked); });
}

void CQtFrontEnd::SetVisible(bool visible) {
  Post([this, visible] { dialog_->SetShown(visible, !trayInUse_); });
}

void CQtFrontEnd::ShowAbout() {
  Post([this] { about_->Present(dialog_.get()); });
}

void CQtFrontEnd::ShowProgress() {
  Post([this] { progress_->ShowProgress(); });
}

void CQtFrontEnd::SetProgress(int percent) {
  Post([this, percent] { progress_->SetProgress(percent); });
}

void CQtFrontEnd::HideProgress() {
  Post([this] { progress_->HideProgress(); });
}

void CQtFrontEnd::Close() {
  if (closed_.exchange(true)) return;
  QMetaObject::invokeMethod(
      receiver_.get(),
      [this] {
        if (tray_) tray_->Remove();
        if (about_) about_->hide();
        if (progress_) progress_->hide();
        if (dialog_) dialog_->hide();
        closeDone_ = true;
        QApplication::quit();
      },
      Qt::QueuedConnection);
}

std::unique_ptr<IShellFrontEnd> CreateQtFrontEnd(int& argc, char** argv) {
  if (!CDisplayProbe::Usable()) return nullptr;
  auto app = std::make_unique<QApplication>(argc, argv);
  return std::make_unique<CQtFrontEnd>(QtFrontEndOptions{}, std::move(app));
}

}  // namespace tevo
