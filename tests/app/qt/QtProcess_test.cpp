// The progress dialog: shown centred and on top with the bar at 0, moved by
// the model, and its Cancel sets the cancel flag once and hides it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "RecordingInput.h"
#include "server/app/qt/Process.h"

namespace tevo::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ProcessTest, StartsHiddenWithTitleRangeAndOnlyCancelShown) {
  test::RecordingInput input;
  CProcess dialog(input);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.windowTitle().toUtf8().toStdString(), "文件下载进度");
  // The bar covers 0..100 and starts at 0 before the dialog is ever shown.
  EXPECT_EQ(dialog.Bar()->minimum(), 0);
  EXPECT_EQ(dialog.Bar()->maximum(), 100);
  EXPECT_EQ(dialog.Bar()->value(), 0);
  dialog.ShowProgress();
  // Once shown, only Cancel is visible; OK exists but stays hidden.
  EXPECT_FALSE(dialog.OkButton()->isVisible());
  EXPECT_TRUE(dialog.CancelButton()->isVisible());
  dialog.HideProgress();
}

TEST(ProcessTest, ShowMoveCancelHide) {
  test::RecordingInput input;
  CProcess dialog(input);

  dialog.ShowProgress();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(dialog.Bar()->value(), 0);
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // The frame's centre may differ from the centre of the primary screen's available area by at
  // most 2 pixels (Manhattan). The streamed numbers only help diagnose a failure.
  EXPECT_LE((dialog.frameGeometry().center() - screenCentre).manhattanLength(), 2)
      << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y() << " " << dialog.frameGeometry().width() << "x"
      << dialog.frameGeometry().height() << " geometry " << dialog.geometry().x() << "," << dialog.geometry().y()
      << " screen " << screenCentre.x() << "," << screenCentre.y();

  dialog.SetProgress(57);
  EXPECT_EQ(dialog.Bar()->value(), 57);
  // SetProgress clamps to the bar's range: 250 shows as 100 and -3 as 0.
  dialog.SetProgress(250);
  EXPECT_EQ(dialog.Bar()->value(), 100);
  dialog.SetProgress(-3);
  EXPECT_EQ(dialog.Bar()->value(), 0);
  EXPECT_THAT(input.Take(), IsEmpty());

  // A Cancel click records exactly one CancelTransfer, hides the dialog and drops the on-top flag.
  QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
  EXPECT_THAT(input.Take(), ElementsAre("CancelTransfer"));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);

  // Shown again for the next transfer: from 0, on top again.
  dialog.SetProgress(80);
  // Showing again resets the bar to 0, whatever value it had (80 here).
  dialog.ShowProgress();
  EXPECT_EQ(dialog.Bar()->value(), 0);
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(dialog.isVisible());
}

TEST(ProcessTest, EscapeAndTitleBarCloseCancelEnterDoesNot) {
  test::RecordingInput input;
  CProcess dialog(input);
  dialog.ShowProgress();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Enter neither closes the dialog nor cancels.
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_THAT(input.Take(), IsEmpty());

  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_THAT(input.Take(), ElementsAre("CancelTransfer"));
  EXPECT_FALSE(dialog.isVisible());

  dialog.ShowProgress();
  // Closing the window (the title-bar path) counts as Cancel, just like Escape.
  dialog.close();
  EXPECT_THAT(input.Take(), ElementsAre("CancelTransfer"));
  EXPECT_FALSE(dialog.isVisible());
}

TEST(ProcessTest, ModelHideLeavesTheCancelFlagAlone) {
  test::RecordingInput input;
  CProcess dialog(input);
  dialog.ShowProgress();
  // A hide requested by the model records nothing; only user actions report CancelTransfer.
  dialog.HideProgress();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_THAT(input.Take(), IsEmpty());
}

}  // namespace
}  // namespace tevo::gui
