// The server window as a view: what each click, key and title-bar action
// reports to the shell model, and what the model's setters change.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <memory>

#include "RecordingInput.h"
#include "server/app/DialogTemplate.h"
#include "server/app/ShellInput.h"
#include "server/app/qt/SButton.h"
#include "server/app/qt/ServerDlg.h"

namespace tevo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Encodes the QString as UTF-8 so expectations can compare Chinese captions and paths with plain
// string literals, and gtest can print both sides when they differ.
std::string Str(const QString& text) { return text.toUtf8().toStdString(); }

// Tests that call Open share one recording input with the dialog it builds; dlg_, Button and the
// chooser fields are only meaningful after Open.
class ServerDlgTest : public ::testing::Test {
 protected:
  // The chooser the dialog gets records every filter it is asked with, keeps the last suffix, and
  // answers with whatever chooserAnswer_ holds at the moment of the call, so a test can change the
  // answer between clicks.
  void Open(bool english = false) {
    CServerDlg::FileChooser chooser = [this](QWidget*, const QString& filter, const QString& suffix) {
      chooserFilters_.push_back(Str(filter));
      chooserSuffix_ = Str(suffix);
      return chooserAnswer_;
    };
    dlg_ = std::make_unique<CServerDlg>(input_, english, chooser);
    dlg_->show();
    // Waiting for exposure gives the widgets real geometry, so later simulated mouse events land
    // on the intended control.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    // Drops whatever the window reported while appearing, so each test's first Take sees only its
    // own actions.
    input_.Take();
  }

  // Null both when no control has this id and when the control is not a push button; the tests
  // guard this with ASSERT_NE before using it.
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(dlg_->Control(id)); }

  test::RecordingInput input_;
  std::unique_ptr<CServerDlg> dlg_;
  QString chooserAnswer_;
  std::vector<std::string> chooserFilters_;
  std::string chooserSuffix_;
};

// Built without Open: a freshly constructed dialog stays hidden until something shows it.
TEST_F(ServerDlgTest, StartsHiddenWithTitleAndInitialAddress) {
  CServerDlg dlg(input_, false);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(Str(dlg.windowTitle()), "TEVO-Server");
  EXPECT_EQ(Str(qobject_cast<QLabel*>(dlg.Control(ctl::kAddressLabel))->text()), "本机IP：0.0.0.0");
  EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(dlg.windowIcon().isNull());
}

TEST_F(ServerDlgTest, EachVisiblePanelButtonSendsItsCommand) {
  Open();
  // For each id, one left click must report exactly one Command carrying that same id, so the
  // control id is the command number the model receives.
  const int ids[] = {ctl::kOk,     ctl::kLinkTypes, ctl::kUsbLink, ctl::kLanLink, ctl::kFileList, ctl::kDeleteFile,
                     ctl::kDeleteAll, ctl::kHome,   ctl::kStart,   ctl::kStop,    ctl::kGradualDa};
  for (int id : ids) {
    SCOPED_TRACE(id);
    QPushButton* button = Button(id);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_THAT(input_.Take(), ElementsAre("Command " + std::to_string(id)));
  }
}

TEST_F(ServerDlgTest, HiddenPanelButtonsExistHiddenAndKeepTheirCommands) {
  Open();
  for (int id : {ctl::kCloseFile, ctl::kUploadFile, ctl::kHmi, ctl::kVersion, ctl::kStatus, ctl::kModifyParam,
                 ctl::kClearAlarm, ctl::kErrorCodes, ctl::kClientNum, ctl::kClient1, ctl::kClient2}) {
    SCOPED_TRACE(id);
    QPushButton* button = Button(id);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
    // A hidden widget cannot take simulated mouse clicks, so click() is used; the hidden buttons
    // stay wired and report the same Command a visible one would.
    button->click();
    EXPECT_THAT(input_.Take(), ElementsAre("Command " + std::to_string(id)));
  }
  // These ids need only exist, hidden and disabled; no command is checked for them.
  for (int id : {1028, 1029, 1030, 1031, 1032, 1033}) {
    ASSERT_NE(dlg_->Control(id), nullptr);
    EXPECT_FALSE(dlg_->Control(id)->isVisible());
    EXPECT_FALSE(dlg_->Control(id)->isEnabled());
  }
}

// One jog case: the number JogButton takes and the model receives, the template control whose
// place the jog button takes, and its expected caption.
struct JogCase {
  int number;
  int templateId;
  const char* caption;
};

TEST_F(ServerDlgTest, JogButtonsReportPressAndReleaseInPlaceOfTheTemplateButtons) {
  Open();
  const JogCase cases[] = {{ctl::kJogUp, ctl::kJogUpTemplate, "上"},
                           {ctl::kJogDown, ctl::kJogDownTemplate, "下"},
                           {ctl::kJogLeft, ctl::kJogLeftTemplate, "左"},
                           {ctl::kJogRight, ctl::kJogRightTemplate, "右"}};
  for (const JogCase& c : cases) {
    SCOPED_TRACE(c.caption);
    CSButton* jog = dlg_->JogButton(c.number);
    ASSERT_NE(jog, nullptr);
    EXPECT_EQ(Str(jog->text()), c.caption);
    EXPECT_TRUE(jog->isVisible());
    EXPECT_FALSE(dlg_->Control(c.templateId)->isVisible());
    // The jog button takes over the template's exact geometry while the template itself stays
    // hidden, so the layout keeps the template's place.
    EXPECT_EQ(jog->geometry(), dlg_->Control(c.templateId)->geometry());

    // Press and release are reported as separate events, so the model sees a jog start on press
    // and end only on release.
    QTest::mousePress(jog, Qt::LeftButton);
    EXPECT_THAT(input_.Take(), ElementsAre("JogPressed " + std::to_string(c.number)));
    QTest::mouseRelease(jog, Qt::LeftButton);
    EXPECT_THAT(input_.Take(), ElementsAre("JogReleased " + std::to_string(c.number)));
  }
  // A right click is no jog, and a release outside the button still stops it.
  CSButton* up = dlg_->JogButton(ctl::kJogUp);
  // A right click reports nothing at all.
  QTest::mouseClick(up, Qt::RightButton);
  EXPECT_THAT(input_.Take(), IsEmpty());
  QTest::mousePress(up, Qt::LeftButton);
  // A release at (-20, -20) is outside the button and is still reported, so every JogPressed is
  // followed by a JogReleased; kJogUp is reported as 1.
  QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_THAT(input_.Take(), ElementsAre("JogPressed 1", "JogReleased 1"));
}

TEST_F(ServerDlgTest, HidingTheWindowWhileAJogIsHeldStopsIt) {
  Open();
  QTest::mousePress(dlg_->JogButton(ctl::kJogLeft), Qt::LeftButton);
  // Hiding with SetShown(false, false) while the left jog (number 3) is held reports its release
  // and clears Held, so a hidden window leaves no jog running.
  dlg_->SetShown(false, false);
  EXPECT_THAT(input_.Take(), ElementsAre("JogPressed 3", "JogReleased 3"));
  EXPECT_FALSE(dlg_->JogButton(ctl::kJogLeft)->Held());
}

TEST_F(ServerDlgTest, EnterEscapeAndCancelAreCommandsOneAndTwo) {
  Open();
  // Return and keypad Enter both report Command 1 and Escape reports Command 2; none of these keys
  // closes or hides the dialog itself.
  QTest::keyClick(dlg_.get(), Qt::Key_Return);
  EXPECT_THAT(input_.Take(), ElementsAre("Command 1"));
  QTest::keyClick(dlg_.get(), Qt::Key_Enter);
  EXPECT_THAT(input_.Take(), ElementsAre("Command 1"));
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_THAT(input_.Take(), ElementsAre("Command 2"));
  // Cancel shares OK's place: it exists for Escape but is not shown.
  QPushButton* cancel = Button(ctl::kCancel);
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(cancel->isVisible());
  cancel->click();
  EXPECT_THAT(input_.Take(), ElementsAre("Command 2"));
  // None of them acts by itself.
  EXPECT_TRUE(dlg_->isVisible());
}

TEST_F(ServerDlgTest, TitleBarCloseOnlyAsksTheModel) {
  Open();
  // close() returns false because the close is refused: the window stays up and only reports
  // sys::kClose, leaving the decision to the model.
  EXPECT_FALSE(dlg_->close());
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_THAT(input_.Take(), ElementsAre("SysCommand " + std::to_string(sys::kClose)));
}

TEST_F(ServerDlgTest, MinimiseIsReportedButTheModelsOwnMinimiseIsNot) {
  Open();
  // A minimise coming from the window system is reported once as kMinimize.
  dlg_->setWindowState(Qt::WindowMinimized);
  EXPECT_THAT(input_.Take(), ElementsAre("SysCommand " + std::to_string(sys::kMinimize)));

  dlg_->SetShown(true, false);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_FALSE(dlg_->isMinimized());
  // The second flag of SetShown picks minimising over hiding; none of these model-driven changes
  // is reported back as a system command.
  dlg_->SetShown(false, true);  // no tray: minimised, still reachable
  EXPECT_TRUE(dlg_->isMinimized());
  EXPECT_THAT(input_.Take(), IsEmpty());
  dlg_->SetShown(false, false);
  EXPECT_FALSE(dlg_->isVisible());
}

TEST_F(ServerDlgTest, MaximiseIsReportedAndUndone) {
  Open();
  const QSize size = dlg_->size();
  dlg_->setWindowState(Qt::WindowMaximized);
  EXPECT_THAT(input_.Take(), ElementsAre("SysCommand " + std::to_string(sys::kMaximize)));
  // The window reports kMaximize and then returns to its normal state and earlier size on its own;
  // QTRY_VERIFY polls because that return can come after later events.
  QTRY_VERIFY(!dlg_->isMaximized());
  EXPECT_EQ(dlg_->size(), size);
}

TEST_F(ServerDlgTest, CheckboxClicksReportTheNewStateAndModelChangesDoNot) {
  Open();
  auto* dhcp = qobject_cast<QCheckBox*>(dlg_->Control(ctl::kDhcpCheck));
  auto* console = qobject_cast<QCheckBox*>(dlg_->Control(ctl::kConsoleCheck));
  ASSERT_NE(dhcp, nullptr);
  ASSERT_NE(console, nullptr);

  // SetChecked changes the box without reporting, so model updates never echo back as clicks.
  dlg_->SetChecked(ctl::kDhcpCheck, true);
  EXPECT_TRUE(dhcp->isChecked());
  EXPECT_THAT(input_.Take(), IsEmpty());

  // Each click reports the state after the click: dhcp was checked by the model, so its click
  // reports 0; console goes to 1 and back to 0. The expectation names dhcp 1003 and console 1011.
  QTest::mouseClick(dhcp, Qt::LeftButton);
  QTest::mouseClick(console, Qt::LeftButton);
  QTest::mouseClick(console, Qt::LeftButton);
  EXPECT_THAT(input_.Take(), ElementsAre("CheckboxClicked 1003 0", "CheckboxClicked 1011 1", "CheckboxClicked 1011 0"));
}

TEST_F(ServerDlgTest, FileButtonsAskForAFileFirst) {
  Open();
  chooserAnswer_ = QString::fromUtf8("/tmp/工件/TEST.wkf");
  // Download first asks the chooser, then reports FileChosen with its id (1010) and the chosen
  // path unchanged, non-ASCII characters included; the chooser gets the five-type filter and the
  // suffix WKF.
  QTest::mouseClick(Button(ctl::kDownload), Qt::LeftButton);
  EXPECT_THAT(input_.Take(), ElementsAre("FileChosen 1010 /tmp/工件/TEST.wkf"));
  EXPECT_THAT(chooserFilters_,
              ElementsAre("Work File (*.wkf);;CFG File (*.ini);;PLC Files (*.prg);;PLC cfg (*.cfg);;All Files (*)"));
  EXPECT_EQ(chooserSuffix_, "WKF");

  // An empty answer counts as a cancelled choice and reports nothing.
  chooserAnswer_.clear();  // cancelled
  QTest::mouseClick(Button(ctl::kDownload), Qt::LeftButton);
  EXPECT_THAT(input_.Take(), IsEmpty());

  chooserAnswer_ = QStringLiteral("/w/a.WKF");
  Button(ctl::kDnc)->click();
  Button(ctl::kWorkWhileDownload)->click();
  EXPECT_THAT(input_.Take(), ElementsAre("FileChosen 1025 /w/a.WKF", "FileChosen 1038 /w/a.WKF"));
  // Only the last recorded filter is checked, that of the WorkWhileDownload button (1038); Dnc
  // (1025) reports its choice the same way.
  EXPECT_EQ(chooserFilters_.back(), "Work File (*.wkf)");
}

TEST(ServerDlgFilter, WindowsFiltersBecomeQtFilters) {
  struct Case {
    const char* windows;
    const char* qt;
  };
  // Expected conversions: description and pattern pairs split by '|' become entries joined by
  // ";;"; a description without a pattern in parentheses gets the pattern appended, with ';'
  // turned to a space; "*.*" becomes "*"; a leading space is dropped; a missing closing "||", an
  // empty string and null are all accepted.
  const Case cases[] = {
      {" Work File(*.wkf)|*.wkf||", "Work File (*.wkf)"},
      {" Work File(*.wkf)|*.wkf|All Files (*.*)|*.*||", "Work File (*.wkf);;All Files (*)"},
      {"Images|*.png;*.jpg||", "Images (*.png *.jpg)"},
      {"Text (*.txt)|*.txt", "Text (*.txt)"},  // no closing "||"
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(CServerDlg::QtFileFilter(c.windows)), c.qt) << c.windows;
  }
  EXPECT_TRUE(CServerDlg::QtFileFilter(nullptr).isEmpty());
}

TEST_F(ServerDlgTest, ModelTextsReplaceLogAndLabel) {
  Open();
  dlg_->SetLogText(QString::fromUtf8("Server is runing...\r\n网络链接成功\r\n"));
  // CRLF line breaks become plain newlines and the trailing break is dropped; an empty QString
  // clears the view.
  EXPECT_EQ(Str(dlg_->LogView()->toPlainText()), "Server is runing...\n网络链接成功");
  EXPECT_TRUE(dlg_->LogView()->isReadOnly());
  dlg_->SetLogText(QString());
  EXPECT_EQ(Str(dlg_->LogView()->toPlainText()), "");

  dlg_->SetAddressLabel(QString::fromUtf8("本机IP:127.0.0.1\r\n"));
  EXPECT_EQ(Str(qobject_cast<QLabel*>(dlg_->Control(ctl::kAddressLabel))->text()), "本机IP:127.0.0.1");
}

TEST_F(ServerDlgTest, ContextMenuOffersAbout) {
  Open();
  QMenu* menu = dlg_->ContextMenu();
  // The menu holds exactly one action; triggering it only reports sys::kAbout to the model.
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(Str(menu->actions()[0]->text()), "关于 Server(&A)...");
  menu->actions()[0]->trigger();
  EXPECT_THAT(input_.Take(), ElementsAre("SysCommand " + std::to_string(sys::kAbout)));
}

struct CaptionCase {
  bool english;
  int id;
  // Null means the control must not exist in that language's variant.
  const char* caption;  // null: the control is absent
};

TEST_F(ServerDlgTest, TheLanguagePicksTheTemplateVariant) {
  const CaptionCase cases[] = {
      {false, ctl::kFileList, "文件列表"}, {false, ctl::kLinkTypes, "查看链接类型"}, {false, ctl::kGradualDa, "DA渐变"},
      {false, ctl::kClientNum, "ClientNum"}, {true, ctl::kFileList, "ListFile"},   {true, ctl::kLinkTypes, "CheckLink"},
      {true, ctl::kDeleteFile, "DeletFile"}, {true, ctl::kDeleteAll, "DeletAll"},   {true, ctl::kDownload, "Download"},
      {true, ctl::kHome, "ORG"},             {true, ctl::kStart, "Start"},          {true, ctl::kStop, "Stop"},
      {true, ctl::kUsbLink, "OpenUsbLink"},  {true, ctl::kLanLink, "OpenLanLink"},  {true, ctl::kGradualDa, nullptr},
      {true, ctl::kClientNum, nullptr},      {true, ctl::kWorkWhileDownload, nullptr},
  };
  // Neither dialog is shown: captions and the presence of controls are fixed at construction by
  // the language flag, and the English variant has no kGradualDa, kClientNum or
  // kWorkWhileDownload.
  CServerDlg chinese(input_, false);
  CServerDlg english(input_, true);
  for (const CaptionCase& c : cases) {
    SCOPED_TRACE(c.id);
    QWidget* widget = (c.english ? english : chinese).Control(c.id);
    if (c.caption == nullptr) {
      EXPECT_EQ(widget, nullptr);
    } else {
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(Str(qobject_cast<QPushButton*>(widget)->text()), c.caption);
    }
  }
  EXPECT_TRUE(english.English());
  EXPECT_FALSE(chinese.English());
}

// What the operator sees: no visible control covers another (the group box
// frames its buttons), and every caption fits its control.
TEST_F(ServerDlgTest, VisibleControlsNeitherOverlapNorCutTheirCaptions) {
  // Both language variants are laid out and checked in turn, since their captions differ in width.
  for (bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Chinese");
    CServerDlg dlg(input_, english);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QList<QWidget*> shown;
    for (QWidget* child : dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      // Only direct children count; group boxes are skipped because they frame other controls by
      // design, and menus because they are popups.
      if (child->isVisible() && !qobject_cast<QGroupBox*>(child) && !qobject_cast<QMenu*>(child)) shown << child;
    }
    // At least 18 visible controls are required, so a layout that fails to show its controls
    // cannot pass with nothing to compare.
    ASSERT_GE(shown.size(), 18);
    for (qsizetype i = 0; i < shown.size(); ++i) {
      QWidget* a = shown[i];
      EXPECT_TRUE(dlg.rect().contains(a->geometry())) << Str(a->objectName());
      // Rectangles may touch by a dialog unit (the two checkboxes do); no
      // control may cover the face of another.
      const QRect face = a->geometry().adjusted(2, 2, -2, -2);
      for (qsizetype j = i + 1; j < shown.size(); ++j) {
        EXPECT_FALSE(face.intersects(shown[j]->geometry().adjusted(2, 2, -2, -2)))
            << Str(a->objectName()) << " overlaps " << Str(shown[j]->objectName());
      }
      QString text;
      // The room for text is the full width for labels, 4 pixels less for push buttons, and for
      // checkboxes also less the style's indicator width.
      int room = a->width();
      if (auto* button = qobject_cast<QAbstractButton*>(a)) {
        text = button->text();
        if (qobject_cast<QCheckBox*>(a)) room -= a->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
        else room -= 4;
      } else if (auto* label = qobject_cast<QLabel*>(a)) {
        text = label->text();
      }
      if (!text.isEmpty()) {
        // The caption's width in the widget's own font must fit that room, so a cut caption fails
        // the test.
        EXPECT_LE(a->fontMetrics().horizontalAdvance(text), room) << Str(text);
      }
    }
  }
}

}  // namespace
}  // namespace tevo
