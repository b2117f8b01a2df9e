#pragma once
// Test helpers for the server: a private runtime folder per test, a fake
// client reply window that records what it receives, the server's service
// parts wired as the program wires them (window on a thread of the test), and
// a gate that holds a test handler.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WindowBus.h"
#include "server/app/ServerShell.h"
#include "server/app/ServerWindow.h"
#include "server/service/BoardLock.h"
#include "server/service/CommandTable.h"
#include "server/service/CommandWorker.h"
#include "server/service/MessageFormat.h"
#include "server/service/ReplySender.h"
#include "server/service/RequestMailbox.h"
#include "server/service/RequestReceiver.h"
#include "server/controller/StatusBlock.h"
#include "server/service/StatusPushRecord.h"
#include "tests/support/LoopbackNetwork.h"

namespace tevo::test {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A fresh runtime folder set as TEVO_RUNTIME_DIR for the life of the object.
class ScopedRuntimeDir {
 public:
  ScopedRuntimeDir() {
    char pattern[] = "/tmp/vs.XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
    if (!path_.empty()) setenv("TEVO_RUNTIME_DIR", path_.c_str(), 1);
    setenv("TEVO_LAN_PORT", "0", 1);  // servers started by tests pick their own port
    // Discovery, DHCP and the configuration file stay on loopback and here.
    if (!path_.empty()) tevo::rig::SetLoopbackNetwork(path_);
  }
  ~ScopedRuntimeDir() {
    unsetenv("TEVO_RUNTIME_DIR");
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One record as a window received it.
struct Received {
  uint32_t code = 0;
  std::vector<uint8_t> bytes;
};

// Opens once; everyone waiting then goes on.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;  // guards open_
  std::condition_variable cv_;
  bool open_ = false;
};

// A window on its own thread that records every copy-data record it gets.
class FakeWindow {
 public:
  explicit FakeWindow(std::string title = msg::kClientWindowTitle) : title_(std::move(title)) {}
  ~FakeWindow() { Stop(); }

  // Starts the thread and waits until the window exists.
  bool Start() {
    thread_ = std::thread([this] {
      auto window = CWindowBus::CreateWindow(
          title_, [this](uint32_t message, uintptr_t, intptr_t lParam) -> intptr_t {
            if (message != kWmCopyData) return 0;
            const auto* rec = reinterpret_cast<const CopyDataRecord*>(lParam);
            Received r;
            r.code = rec->code;
            const auto* p = static_cast<const uint8_t*>(rec->data);
            if (p) r.bytes.assign(p, p + rec->length);
            {
              std::lock_guard<std::mutex> lock(mutex_);
              received_.push_back(std::move(r));
            }
            cv_.notify_all();
            return 0;
          });
      if (window) handle_ = window->Handle();
      created_.Open();
      if (!window) return;
      BusMessage m;
      while (CWindowBus::GetMessage(&m)) CWindowBus::DispatchMessage(m);
    });
    created_.Wait();
    return !handle_.IsNull();
  }

  void Stop() {
    if (!thread_.joinable()) return;
    if (handle_) CWindowBus::PostQuit(handle_);
    thread_.join();
  }

  // Waits until at least `count` records have arrived.
  bool WaitFor(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= count; });
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }

 private:
  std::string title_;
  Gate created_;
  WindowHandle handle_;  // written before created_ opens
  std::thread thread_;
  std::mutex mutex_;  // guards received_
  std::condition_variable cv_;
  std::vector<Received> received_;
};

// Result of one request sent the way the library sends it.
struct SendResult {
  int bus = BUS_NOT_FOUND;
  intptr_t handler = 0;
};

inline SendResult SendToServer(uint32_t code, const std::vector<uint8_t>& payload) {
  SendResult r;
  const WindowHandle server = CWindowBus::FindWindow(msg::kServerWindowTitle);
  if (!server) return r;
  r.bus = CWindowBus::SendCopyData(server, code, payload.empty() ? nullptr : payload.data(),
                                   static_cast<uint32_t>(payload.size()), &r.handler, 10000);
  return r;
}

inline std::vector<uint8_t> U32Payload(uint32_t v) {
  std::vector<uint8_t> p(4);
  StoreU32(p.data(), v);
  return p;
}

// The server's service parts, wired as the program wires them, with the main
// window pumped on a thread of the test. Register handlers in commands before
// Start.
class ServerUnderTest {
 public:
  ServerUnderTest()
      : worker(mailbox, commands, status, pushRecord, sender, boardLock),
        receiver(mailbox, status, sender, [this](const std::string& l) { AddLog(l); },
                 kVersion) {}
  ~ServerUnderTest() { Stop(); }

  static constexpr uint32_t kVersion = 0x01020304;

  bool Start() {
    worker.Start();
    thread_ = std::thread([this] {
      CServerShell shell(nullptr, nullptr, [this](const std::string& l) { AddLog(l); }, {});
      CServerWindow window(receiver, shell, nullptr);
      const bool ok = window.Create() == BUS_OK;
      handle_ = window.Handle();
      created_.Open();
      if (!ok) return;
      BusMessage m;
      while (CWindowBus::GetMessage(&m)) CWindowBus::DispatchMessage(m);
      mailbox.RefuseWaiting();
    });
    created_.Wait();
    return !handle_.IsNull();
  }

  void Stop() {
    if (thread_.joinable()) {
      CWindowBus::PostQuit(handle_);
      thread_.join();
    }
    worker.Stop();
  }

  const WindowHandle& handle() const { return handle_; }

  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return logs_;
  }
  bool HasLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    for (const auto& l : logs_) {
      if (l == line) return true;
    }
    return false;
  }

  CStatusBlock status;
  CStatusPushRecord pushRecord;
  CRequestMailbox mailbox;
  CCommandTable commands;
  CReplySender sender;
  CBoardLock boardLock;
  CCommandWorker worker;
  CRequestReceiver receiver;

 private:
  void AddLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    logs_.push_back(line);
  }

  Gate created_;
  WindowHandle handle_;  // written before created_ opens
  std::thread thread_;
  std::mutex logMutex_;  // guards logs_
  std::vector<std::string> logs_;
};

}  // namespace tevo::test
