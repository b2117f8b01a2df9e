// Pictures of the window shell for the documentation: the server window with
// a few log lines, the tray menu, the progress dialog at 40 % and the About
// box, saved as PNG files.
//
//   xvfb-run -a -s "-screen 0 1024x768x24" shell_shots docs/images zh
//   xvfb-run -a -s "-screen 0 1024x768x24" shell_shots docs/images en
//
// Writes <dir>/dialog-<lang>.png, tray-menu-<lang>.png, progress-<lang>.png,
// about-<lang>.png and screen-<lang>.png (the whole screen with the window
// and the progress dialog on top).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "RecordingInput.h"
#include "server/app/qt/AboutDlg.h"
#include "server/app/qt/Process.h"
#include "server/app/qt/QtFrontEnd.h"
#include "server/app/qt/TrayIcon.h"

namespace {

// Lets queued calls, paints and the X server catch up.
void Settle(int ms = 300) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

bool Save(const QPixmap& pixmap, const QString& path) {
  const bool ok = pixmap.save(path, "PNG");
  std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", path.toUtf8().constData(), pixmap.width(),
              pixmap.height());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[2], "zh") != 0 && std::strcmp(argv[2], "en") != 0)) {
    std::fprintf(stderr, "usage: shell_shots <output folder> zh|en\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QString lang = QString::fromLatin1(argv[2]);
  QDir().mkpath(dir);

  tevo::test::RecordingInput input;
  tevo::QtFrontEndOptions options;
  options.english = lang == QLatin1String("en");
  options.trayAvailable = [] { return true; };  // start hidden, as with a tray
  tevo::CQtFrontEnd front(options);
  front.Build(input);
  front.ShowTray();

  front.SetAddressLabel("本机IP:127.0.0.1\r\n");
  front.SetChecked(1003, true);
  front.SetLogText(
      "Server is runing...\r\n"
      "DHCP Server is runing...\r\n"
      "网络链接成功\r\n"
      "在控制卡中发现2个文件\r\n"
      "Name:TEST    WKF size:1234\r\n"
      "Name:LOGO    WKF size:52180\r\n");
  front.SetVisible(true);
  Settle();
  bool ok = Save(front.Dialog()->grab(), dir + "/dialog-" + lang + ".png");

  QMenu* menu = front.Tray()->Menu();
  menu->popup(front.Dialog()->mapToGlobal(QPoint(40, 40)));
  Settle();
  ok &= Save(menu->grab(), dir + "/tray-menu-" + lang + ".png");
  menu->hide();

  front.ShowProgress();
  front.SetProgress(40);
  Settle();
  ok &= Save(front.Progress()->grab(), dir + "/progress-" + lang + ".png");
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    ok &= Save(screen->grabWindow(0), dir + "/screen-" + lang + ".png");
  }
  front.HideProgress();

  front.ShowAbout();
  Settle();
  ok &= Save(front.About()->grab(), dir + "/about-" + lang + ".png");

  front.Close();
  Settle(50);
  return ok ? 0 : 1;
}
