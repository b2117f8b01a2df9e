// The front end as the shell model sees it: view calls from any thread land
// on the GUI thread in order; the tray and the About box report to the model;
// Close ends everything.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "RecordingInput.h"
#include "server/app/ShellInput.h"
#include "server/app/qt/AboutDlg.h"
#include "server/app/qt/Process.h"
#include "server/app/qt/QtFrontEnd.h"
#include "server/app/qt/TrayIcon.h"

namespace tevo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Converts through UTF-8 so Chinese texts compare as exact byte strings.
std::string Str(const QString& text) { return text.toUtf8().toStdString(); }

QtFrontEndOptions WithTray(bool tray) {
  QtFrontEndOptions options;
  // english=false selects the Chinese texts the later tests expect. trayAvailable is injected so a
  // test can decide whether a tray exists.
  options.english = false;
  options.trayAvailable = [tray] { return tray; };
  return options;
}

TEST(QtFrontEndTest, BuildsHiddenWindowAndTrayIcon) {
  test::RecordingInput input;
  CQtFrontEnd front(WithTray(true));
  front.Build(input);
  EXPECT_TRUE(front.TrayInUse());
  EXPECT_FALSE(front.Dialog()->isVisible());
  EXPECT_FALSE(front.Progress()->isVisible());
  EXPECT_EQ(Str(front.Tray()->Icon()->toolTip()), "TEVO-Server");
  EXPECT_FALSE(front.Tray()->Icon()->icon().isNull());
  // The icon appears as the last step of start-up.
  EXPECT_FALSE(front.Tray()->Icon()->isVisible());
  // ShowTray is called from another thread. QTRY_VERIFY keeps processing events until the queued
  // call has run on the GUI thread.
  std::thread([&] { front.ShowTray(); }).join();
  QTRY_VERIFY(front.Tray()->Icon()->isVisible());
  EXPECT_FALSE(front.Dialog()->isVisible());
  // Closing the last window must not end the application while the tray icon can still bring the
  // window back.
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  EXPECT_THAT(input.Take(), IsEmpty());
}

TEST(QtFrontEndTest, WithoutATrayTheWindowShowsAndHideOnlyMinimises) {
  test::RecordingInput input;
  CQtFrontEnd front(WithTray(false));
  front.Build(input);
  EXPECT_FALSE(front.TrayInUse());
  EXPECT_FALSE(front.Dialog()->isVisible());
  // Start-up is through: with no icon to bring it back, the window shows.
  front.ShowTray();
  QTRY_VERIFY(front.Dialog()->isVisible());
  // With no tray, hiding only minimises: the window stays visible so the user can still reach it.
  front.SetVisible(false);
  QTRY_VERIFY(front.Dialog()->isMinimized());
  EXPECT_TRUE(front.Dialog()->isVisible());
  front.SetVisible(true);
  QTRY_VERIFY(!front.Dialog()->isMinimized());
  EXPECT_THAT(input.Take(), IsEmpty());
}

TEST(QtFrontEndTest, CallsFromAnotherThreadArriveOnTheGuiThreadInOrder) {
  test::RecordingInput input;
  CQtFrontEnd front(WithTray(true));
  front.Build(input);

  std::vector<std::string> seen;
  bool allOnGuiThread = true;
  // Each text change records the whole log text and whether it ran on the GUI thread.
  QObject::connect(front.Dialog()->LogView(), &QPlainTextEdit::textChanged, [&] {
    allOnGuiThread &= QThread::currentThread() == qApp->thread();
    seen.push_back(Str(front.Dialog()->LogView()->toPlainText()));
  });

  std::vector<std::string> expected;
  std::thread worker([&] {
    // Each call passes text ending in "\r\n", yet each recorded entry is just "line i". So every
    // call replaces the log text, with the line break removed, and the fifty entries prove the
    // order held.
    for (int i = 1; i <= 50; ++i) front.SetLogText("line " + std::to_string(i) + "\r\n");
    front.SetAddressLabel("本机IP:10.0.0.7\r\n");
    front.SetChecked(ctl::kDhcpCheck, true);
    front.SetVisible(true);
    front.ShowProgress();
    front.SetProgress(57);
  });
  worker.join();
  for (int i = 1; i <= 50; ++i) expected.push_back("line " + std::to_string(i));

  // Calls arrive in order, so once the last one (progress 57) has taken effect, every earlier call
  // has been applied as well.
  QTRY_COMPARE(front.Progress()->Bar()->value(), 57);
  EXPECT_TRUE(allOnGuiThread);
  EXPECT_THAT(seen, ElementsAreArray(expected));
  EXPECT_EQ(Str(qobject_cast<QLabel*>(front.Dialog()->Control(ctl::kAddressLabel))->text()), "本机IP:10.0.0.7");
  EXPECT_TRUE(front.Dialog()->isVisible());
  EXPECT_TRUE(front.Progress()->isVisible());
  // The progress window is shown on top of other windows.
  EXPECT_TRUE(front.Progress()->windowFlags() & Qt::WindowStaysOnTopHint);

  std::thread([&] {
    front.SetProgress(90);
    front.HideProgress();
    front.SetVisible(false);
  }).join();
  QTRY_VERIFY(!front.Dialog()->isVisible());
  EXPECT_FALSE(front.Progress()->isVisible());
  EXPECT_EQ(front.Progress()->Bar()->value(), 90);
  EXPECT_THAT(input.Take(), IsEmpty());  // the model's changes are never reported back
}

TEST(QtFrontEndTest, TrayReportsDoubleClickRightClickAndItsMenu) {
  test::RecordingInput input;
  CQtFrontEnd front(WithTray(true));
  front.Build(input);
  QSystemTrayIcon* icon = front.Tray()->Icon();
  // Activations are emitted directly, without a mouse. Double-click and context each record one
  // TrayNotify, while a single click records nothing.
  emit icon->activated(QSystemTrayIcon::DoubleClick);
  emit icon->activated(QSystemTrayIcon::Context);
  emit icon->activated(QSystemTrayIcon::Trigger);  // a single click: nothing

  QMenu* menu = front.Tray()->Menu();
  EXPECT_EQ(icon->contextMenu(), menu);
  QList<QAction*> items;
  for (QAction* action : menu->actions()) {
    // Separators are skipped so only the two real menu items are counted.
    if (!action->isSeparator()) items << action;
  }
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(Str(items[0]->text()), "关于 Server(&A)...");
  EXPECT_EQ(Str(items[1]->text()), "关闭");
  items[0]->trigger();
  items[1]->trigger();
  // Records appear in the order the events were emitted: the two activations first, then About as
  // a SysCommand and Close as a Command.
  EXPECT_THAT(input.Take(), ElementsAre("TrayNotify 128 515", "TrayNotify 128 517", "SysCommand 16", "Command 2"));
}

TEST(QtFrontEndTest, AboutBoxIsModalWithVersionAndOk) {
  test::RecordingInput input;
  CQtFrontEnd front(WithTray(true));
  front.Build(input);
  // ShowAbout returns without blocking, so the test goes on and waits for the box to appear.
  front.ShowAbout();
  QTRY_VERIFY(front.About()->isVisible());
  EXPECT_TRUE(front.About()->isModal());
  auto* version = front.About()->findChild<QLabel*>("version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(Str(version->text()), "Server，1.0 版");
  // OK closes the box without reporting anything to the model.
  QTest::mouseClick(front.About()->OkButton(), Qt::LeftButton);
  EXPECT_FALSE(front.About()->isVisible());
  EXPECT_THAT(input.Take(), IsEmpty());
}

TEST(QtFrontEndTest, CloseRemovesEverythingLeavesTheLoopAndDropsLaterCalls) {
  test::RecordingInput input;
  CQtFrontEnd front(WithTray(true));
  front.Build(input);
  front.SetVisible(true);
  front.ShowProgress();
  QTRY_VERIFY(front.Progress()->isVisible());

  // Close is queued from another thread. Exec then runs the loop, processes the close and returns
  // 0.
  std::thread([&] { front.Close(); }).join();
  EXPECT_EQ(front.Exec(), 0);  // the queued close ends the loop it runs in
  EXPECT_FALSE(front.Dialog()->isVisible());
  EXPECT_FALSE(front.Progress()->isVisible());
  EXPECT_FALSE(front.Tray()->Icon()->isVisible());

  // After Close, view calls are dropped: the window stays hidden and the log stays empty.
  front.SetVisible(true);
  front.SetLogText("late\r\n");
  QCoreApplication::processEvents();
  EXPECT_FALSE(front.Dialog()->isVisible());
  EXPECT_EQ(Str(front.Dialog()->LogView()->toPlainText()), "");
  EXPECT_EQ(front.Exec(), 0);  // a second run returns at once
}

TEST(QtFrontEndTest, StartupMessageShowsTheTextAndReturnsWhenClosed) {
  CQtFrontEnd front(WithTray(true));
  std::string shown;
  // The zero-delay timer fires inside the message box's own modal loop and accepts the box. This
  // is the only way ShowStartupMessage can return here.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = Str(box->text());
    box->accept();
  });
  front.ShowStartupMessage("服务器程序已经在运行!\r\n请先停止服务器程序，在重新启动本程序！");
  // The "\r\n" in the text is shown as a plain "\n".
  EXPECT_EQ(shown, "服务器程序已经在运行!\n请先停止服务器程序，在重新启动本程序！");
}

TEST(QtFrontEndTest, CallsBeforeBuildAreDropped) {
  CQtFrontEnd front(WithTray(true));
  // Before Build no widgets exist; these calls are dropped and Dialog() stays null.
  front.SetLogText("early\r\n");
  front.ShowProgress();
  QCoreApplication::processEvents();
  EXPECT_EQ(front.Dialog(), nullptr);
}

}  // namespace
}  // namespace tevo
