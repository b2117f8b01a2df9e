#pragma once
// Test pieces for the shell model: a view that records what it is told, and
// the shell with its test panel in front of the controller simulator over
// LAN (loopback), optionally with the main window pumped on a thread of its
// own as the server runs it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServerHarness.h"
#include "server/app/ServerShell.h"
#include "server/app/ServerWindow.h"
#include "server/app/ShellInbox.h"
#include "server/app/ShellView.h"
#include "server/app/TestPanel.h"
#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkChannel.h"
#include "server/controller/LinkFrame.h"
#include "sim/ControllerSim.h"
#include "tests/support/LinkRig.h"

namespace tevo::test {

// Records every call; callable from any thread.
class RecordingView : public IShellView {
 public:
  void SetLogText(const std::string& text) override { Add("log", text); }
  void SetAddressLabel(const std::string& text) override { Add("label", text); }
  void SetChecked(int id, bool checked) override { Add("checked", std::to_string(id) + "=" + (checked ? "1" : "0")); }
  void SetVisible(bool visible) override { Add("visible", visible ? "1" : "0"); }
  void ShowAbout() override { Add("about", ""); }
  void ShowProgress() override { Add("progress", "show"); }
  void SetProgress(int percent) override {
    Add("progress", std::to_string(percent));
    std::function<void(int)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = onPercent;
    }
    if (hook) hook(percent);
  }
  void HideProgress() override { Add("progress", "hide"); }
  void ShowTray() override { Add("tray", ""); }
  void Close() override { Add("close", ""); }

  // The values of the calls named `kind`, in order.
  std::vector<std::string> Of(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [k, v] : calls_) {
      if (k == kind) out.push_back(v);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Called on the transferring thread with each percent.
  std::function<void(int)> onPercent;

 private:
  void Add(const std::string& kind, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back(kind, value);
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// The shell model with its panel and a board in front of the simulator.
class ShellRig {
 public:
  ShellRig() {
    board.Attach(&frame);
    hooks.endLoop = [this] {
      ++endLoops;
      const WindowHandle window = Window();
      if (window) CWindowBus::PostQuit(window);
    };
    hooks.closeLan = [this] { ++lanCloses; };
  }
  ~ShellRig() { StopWindow(); }

  // Registers the simulated controller with the LAN server (the link is not
  // opened). Empty when done, else what failed.
  std::string ConnectLan() { return rig::ConnectSimulator(channel, sim, LINK_LAN); }

  // Makes the shell (once the hooks are set).
  CServerShell& Shell() {
    if (!shell_) {
      shell_ = std::make_unique<CServerShell>(&panel, &view, nullptr, hooks);
    }
    return *shell_;
  }

  // Every line logged by the panel and the shell's events, in order.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool WaitForLine(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
          for (const auto& l : Lines()) {
            if (l == line) return true;
          }
          return false;
        },
        limit);
  }

  // The main window on a thread of its own, pumped as the server pumps it.
  bool StartWindow() {
    Shell();
    windowThread_ = std::thread([this] {
      CServerWindow window(receiver_, *shell_, &inbox);
      const bool ok = window.Create() == BUS_OK;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        handle_ = window.Handle();
        created_ = true;
        createdOk_ = ok;
      }
      createdCv_.notify_all();
      if (!ok) return;
      BusMessage m;
      while (CWindowBus::GetMessage(&m)) CWindowBus::DispatchMessage(m);
      std::lock_guard<std::mutex> lock(mutex_);
      handle_ = WindowHandle{};
    });
    std::unique_lock<std::mutex> lock(mutex_);
    createdCv_.wait(lock, [this] { return created_; });
    return createdOk_;
  }
  void StopWindow() {
    if (!windowThread_.joinable()) return;
    const WindowHandle window = Window();
    if (window) CWindowBus::PostQuit(window);
    windowThread_.join();
  }
  WindowHandle Window() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
  }

  ScopedRuntimeDir runtime;
  CLinkChannel channel;
  CStatusBlock status;
  CLinkFrame frame{channel, status};
  CBoard board;
  CFileTransfer files{board, status};
  CBoardLock lock;
  sim::CControllerSim sim{sim::CControllerSim::Options{}};
  RecordingView view;
  CShellInbox inbox;
  CServerShell::Hooks hooks;
  std::atomic<int> endLoops{0};
  std::atomic<int> lanCloses{0};
  CTestPanel panel{lock, board, files, channel, [this](const std::string& line) { Log(line); }};

 private:
  void Log(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    }
    if (shell_) shell_->Log(line);
  }

  std::unique_ptr<CServerShell> shell_;
  CRequestMailbox mailbox_;
  CReplySender sender_;
  CRequestReceiver receiver_{mailbox_, status, sender_, nullptr, 0};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::condition_variable createdCv_;
  bool created_ = false;
  bool createdOk_ = false;
  WindowHandle handle_;
  std::thread windowThread_;
};

}  // namespace tevo::test
