// The whole server with its Qt window, in this process on the offscreen
// platform, against the controller simulator over LAN (loopback): the
// visible buttons clicked as an operator clicks them, their lines read back
// from the log view; the window answering while the controller is silent;
// the progress dialog following an HMI's download, and its Cancel ending it.
//
// The server runs as the program runs it (CServerApp::Run on the main
// thread, which becomes the GUI thread; the window thread is its own). The
// test's steps run on a driver thread and touch widgets only through calls
// queued to the GUI thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WindowBus.h"
#include "server/app/ServerApp.h"
#include "server/app/ShellInput.h"
#include "server/app/qt/Process.h"
#include "server/app/qt/QtFrontEnd.h"
#include "server/app/qt/SButton.h"
#include "server/app/qt/ServerDlg.h"
#include "server/service/MessageFormat.h"
#include "sim/ControllerSim.h"
#include "tests/e2e/HmiRig.h"

namespace tevo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs `f` on the GUI thread and waits for it.
void OnGui(const std::function<void()>& f) {
  QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
}

class ShellGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Ready());
    setenv("TEVO_SERVER_PATH", "/nonexistent", 1);
  }

  // The whole run: the server on this thread, `steps` on a driver thread.
  // The driver ends the server with Escape (command 2) when the steps are
  // through.
  void RunWithServer(const std::function<void()>& steps) {
    CServerApp app;
    app.SetFrontEndFactory([this](int&, char**) -> std::unique_ptr<IShellFrontEnd> {
      QtFrontEndOptions options;
      options.english = false;
      options.chooser = [this](QWidget*, const QString&, const QString&) { return chosen_; };
      auto frontEnd = std::make_unique<CQtFrontEnd>(options);
      frontEnd_ = frontEnd.get();
      return frontEnd;
    });
    std::thread driver([&] {
      ready_ = WaitForServer();
      if (ready_) steps();
      // Escape on the window: command 2 ends the program.
      OnGui([this] {
        if (frontEnd_ && frontEnd_->Dialog()) QTest::keyClick(frontEnd_->Dialog(), Qt::Key_Escape);
      });
    });
    ServerOptions options;
    int argc = 1;
    char name[] = "TEVO_SERVER";
    char* argv[] = {name, nullptr};
    exitCode_ = app.Run(options, argc, argv);
    driver.join();
    EXPECT_TRUE(ready_);
    EXPECT_EQ(exitCode_, 0);
    EXPECT_TRUE(CWindowBus::FindWindow(msg::kServerWindowTitle).IsNull());
  }

  bool WaitForServer() {
    const auto end = Clock::now() + 10s;
    while (CWindowBus::FindWindow(msg::kServerWindowTitle).IsNull() || !controller_.Connected()) {
      if (Clock::now() > end) return false;
      if (!CWindowBus::FindWindow(msg::kServerWindowTitle).IsNull() && !controller_.Connected())
        controller_.StartLan("127.0.0.1", rig_.LanPort());
      std::this_thread::sleep_for(20ms);
    }
    // The controller has identified itself once the window logs it.
    return WaitForLog("Server is runing...") && WaitForLog("发现控制卡");
  }

  std::string LogText() {
    std::string text;
    OnGui([&] { text = frontEnd_->Dialog()->LogView()->toPlainText().toStdString(); });
    return text;
  }
  bool WaitForLog(const std::string& part, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (LogText().find(part) == std::string::npos) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  void Click(int id) {
    OnGui([&] {
      auto* button = qobject_cast<QPushButton*>(frontEnd_->Dialog()->Control(id));
      ASSERT_NE(button, nullptr) << id;
      QTest::mouseClick(button, Qt::LeftButton);
    });
  }
  // The general operation codes the controller received since the last call,
  // without the server's idle status polls (op 11).
  std::vector<int> Ops() {
    std::vector<int> ops;
    for (const auto& r : controller_.TakeRequests())
      if (r.Op() != 11) ops.push_back(r.Op());
    return ops;
  }
  bool WaitForOps(const std::vector<int>& expected) {
    std::vector<int> seen;
    const auto end = Clock::now() + 10s;
    while (seen.size() < expected.size() && Clock::now() < end) {
      for (int op : Ops()) seen.push_back(op);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen, expected);
    return seen == expected;
  }

  e2e::CHmiRig rig_;
  sim::CControllerSim controller_{sim::CControllerSim::Options{}};
  CQtFrontEnd* frontEnd_ = nullptr;
  QString chosen_;
  std::atomic<bool> ready_{false};
  int exitCode_ = -1;
};

TEST_F(ShellGuiTest, VisibleButtonsDriveTheControllerAndLogTheirLines) {
  ASSERT_TRUE(controller_.PutFile(5, "A       BIN", std::vector<uint8_t>(3)));
  ASSERT_TRUE(controller_.PutFile(2, "TEST    WKF", std::vector<uint8_t>(1234)));
  const std::string work = rig_.Root() + "/part.wkf";
  std::ofstream(work, std::ios::binary) << std::string(3000, 'W');
  chosen_ = QString::fromStdString(work);

  RunWithServer([&] {
    Click(ctl::kLinkTypes);
    EXPECT_TRUE(WaitForLog("网络链接可用")) << LogText();
    Click(ctl::kLanLink);
    EXPECT_TRUE(WaitForLog("网络链接成功"));
    Click(ctl::kFileList);
    EXPECT_TRUE(WaitForLog("在控制卡中发现1个文件\nName:TEST    WKF size:1234"));
    Click(ctl::kGradualDa);
    EXPECT_TRUE(WaitForLog("HMI_GradualDA- OK"));
    controller_.TakeRequests();
    Click(ctl::kHome);
    Click(ctl::kStart);
    Click(ctl::kStop);
    WaitForOps({0x08, 0x01, 0x02});
    // Jog: press and release on 左 (axis 0, positive), then a stop.
    OnGui([&] {
      CSButton* left = frontEnd_->Dialog()->JogButton(ctl::kJogLeft);
      QTest::mousePress(left, Qt::LeftButton);
      QTest::mouseRelease(left, Qt::LeftButton);
    });
    WaitForOps({0x0A, 0x02});
    // The download button: the chosen work file goes to the controller.
    Click(ctl::kDownload);
    EXPECT_TRUE(WaitForLog("Close File done"));
    Click(ctl::kDeleteFile);
    EXPECT_TRUE(WaitForLog("del File Success"));
    Click(ctl::kDeleteAll);
    EXPECT_TRUE(WaitForLog("del All File Success"));
    Click(ctl::kUsbLink);  // no USB controller here
    EXPECT_TRUE(WaitForLog("USB链接失败"));
  });
  const auto stored = controller_.Files(2);
  EXPECT_TRUE(stored.empty());  // deleted again by 删除所有文件
}

// While the window thread waits four seconds for a silent controller, the
// window itself keeps answering: every call queued to the GUI comes back at
// once, and the log still shows the old text until the link gives up.
TEST_F(ShellGuiTest, TheWindowAnswersWhileTheControllerIsSilent) {
  RunWithServer([&] {
    Click(ctl::kLanLink);
    ASSERT_TRUE(WaitForLog("网络链接成功"));
    controller_.SetFault(sim::Fault::kNoAnswer, 0, 1);
    const auto clicked = Clock::now();
    Click(ctl::kGradualDa);
    std::chrono::milliseconds slowest{0};
    int answers = 0;
    while (Clock::now() - clicked < 3s) {
      const auto start = Clock::now();
      const std::string text = LogText();
      slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
      EXPECT_EQ(text.find("HMI_GradualDA"), std::string::npos);  // the action still waits
      ++answers;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(answers, 20);
    EXPECT_LT(slowest, 1s);
    EXPECT_TRUE(WaitForLog("HMI_GradualDA - failed"));
    EXPECT_TRUE(WaitForLog("通讯超时！"));
  });
}

// An HMI downloads a file through the library; the progress dialog shows and
// follows it; its Cancel ends the download with the cancel result.
TEST_F(ShellGuiTest, TheProgressDialogFollowsADownloadAndCancelEndsIt) {
  const std::string work = rig_.Root() + "/big.wkf";
  std::ofstream(work, std::ios::binary) << std::string(2u << 20, 'B');
  RunWithServer([&] {
    Click(ctl::kLanLink);
    ASSERT_TRUE(WaitForLog("网络链接成功"));
    // Each chunk's acknowledgement a little late: the download takes a while.
    controller_.SetFault(sim::Fault::kLate, 5, -1);
    e2e::HmiRun run;
    std::thread hmi([&] { run = e2e::RunVrcctl({"download", "2", work}, 120s); });
    std::vector<int> seen;
    bool shown = false;
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
      int value = -1;
      OnGui([&] {
        gui::CProcess* progress = frontEnd_->Progress();
        shown = progress->isVisible();
        value = progress->Bar()->value();
      });
      if (shown && (seen.empty() || seen.back() != value)) seen.push_back(value);
      if (shown && value >= 10) break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(shown);
    ASSERT_GE(seen.back(), 10);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    OnGui([&] { QTest::mouseClick(frontEnd_->Progress()->CancelButton(), Qt::LeftButton); });
    hmi.join();
    controller_.ClearFaults();
    EXPECT_TRUE(run.ended);
    EXPECT_NE(run.output.find("DownloadFile -> -9"), std::string::npos) << run.output;
    bool hidden = false;
    OnGui([&] { hidden = !frontEnd_->Progress()->isVisible(); });
    EXPECT_TRUE(hidden);
  });
}

}  // namespace
}  // namespace tevo::test
