/*
 * Runs a fake server window on its own thread. The constructor starts Run, which creates the bus
 * window, publishes its handle, sets ready_ under mutex_, and then pumps messages until the
 * destructor posts quit. Each copy-data message reaches OnMessage, which copies the record into a
 * FakeRequest, logs it and takes a copy of script_ under the lock, wakes waiters on changed_, and
 * then sends the answers to the client window from the server thread. REQ_HELLO is always answered
 * with the status length and never goes to the script. Tests read the log through Requests,
 * Commands and WaitForRequests, and build answers with Ok, Fail and Error, each of which appends a
 * status block to its body.
 */
#include "tests/client/FakeServer.h"

#include <chrono>
#include <cstring>

#include "server/service/MessageFormat.h"

namespace tevo::client::testing {

namespace {

// Little-endian: Le32(0x01020304) gives {4, 3, 2, 1}, and each uint8_t cast keeps only the low
// byte of its shift.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// a is taken by value so the result reuses its storage, with b appended after it.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

CFakeServer::CFakeServer() {
  // Set before the thread starts, so OnMessage never calls an empty std::function.
  script_ = [](const FakeRequest&) { return std::vector<FakeRecord>{Ok()}; };
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Blocks until Run has set ready_, so the window exists, or its creation has failed, before a
  // test sends anything. The predicate also covers a notify that lands before the wait begins.
  changed_.wait(lock, [this] { return ready_; });
}

CFakeServer::~CFakeServer() {
  WindowHandle window;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window = window_;
  }
  // If window creation failed, window_ stayed empty and Run has already returned, so only the join
  // is needed.
  if (window) CWindowBus::PostQuit(window);
  thread_.join();
}

void CFakeServer::Run() {
  auto window = CWindowBus::CreateWindow(msg::kServerWindowTitle,
                                         [this](uint32_t message, uintptr_t, intptr_t lParam) {
                                           return OnMessage(message, lParam);
                                         });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // window_ stays empty when creation failed, and the destructor relies on that to skip
    // PostQuit.
    if (window) window_ = window->Handle();
    ready_ = true;
  }
  changed_.notify_all();
  // ready_ was set even on failure, so the constructor still wakes up.
  if (!window) return;
  BusMessage message;
  while (CWindowBus::GetMessage(&message)) CWindowBus::DispatchMessage(message);
}

intptr_t CFakeServer::OnMessage(uint32_t message, intptr_t lParam) {
  // Only copy-data messages that carry a record are handled. Anything else returns 0 and is not
  // logged.
  if (message != kWmCopyData || lParam == 0) return 0;
  const auto* record = reinterpret_cast<const CopyDataRecord*>(lParam);
  FakeRequest request;
  request.code = record->code;
  // Recorded even when length is 0, so tests can tell a null data pointer from an empty buffer.
  request.hadData = record->data != nullptr;
  if (record->data && record->length > 0) {
    const auto* p = static_cast<const uint8_t*>(record->data);
    request.bytes.assign(p, p + record->length);
  }
  Script script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    // The script is copied under the lock and called after the lock is released, so a script that
    // calls Requests, or a SetScript from the test thread, cannot block on mutex_ here.
    script = script_;
  }
  // Wakes WaitForRequests before any answer goes out.
  changed_.notify_all();

  std::vector<FakeRecord> answers;
  if (request.code == msg::REQ_HELLO)
    answers.push_back({msg::REPLY_STATUS_LEN, Le32(msg::kStatusBlockSize)});
  else
    answers = script(request);
  // Answers are sent synchronously from inside the handler, in the order the script returned them.
  // An empty vector sends nothing, and SendToClient's result is dropped.
  for (const FakeRecord& answer : answers) SendToClient(answer);
  return 0;
}

void CFakeServer::SetScript(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

std::vector<FakeRequest> CFakeServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<FakeRequest> CFakeServer::Commands() const {
  std::vector<FakeRequest> out;
  // Filters a snapshot from Requests, so mutex_ is not held while filtering.
  for (const FakeRequest& r : Requests())
    if (r.code != msg::REQ_HELLO) out.push_back(r);
  return out;
}

bool CFakeServer::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked first, so a count that is already met returns true at once. The call
  // returns false if fewer than count requests are logged when the timeout expires.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

int CFakeServer::SendToClient(const FakeRecord& record) {
  const WindowHandle client = CWindowBus::FindWindow(msg::kClientWindowTitle);
  // With no client window, nothing is sent.
  if (client.IsNull()) return BUS_NOT_FOUND;
  // Bounded, so a library that stops pumping fails a test instead of hanging it.
  constexpr int kSendTimeoutMs = 6000;
  // An empty body goes out as a null pointer with length 0.
  return CWindowBus::SendCopyData(client, record.code, record.data.empty() ? nullptr : record.data.data(),
                                  static_cast<uint32_t>(record.data.size()), nullptr, kSendTimeoutMs);
}

Bytes CFakeServer::StatusBlock(uint8_t fill) { return Bytes(msg::kStatusBlockSize, fill); }

FakeRecord CFakeServer::Ok(const Bytes& payload, uint8_t fill) {
  // The payload comes first, then the status block: Ok({1, 2}) carries 2 + kStatusBlockSize bytes.
  return {msg::REPLY_OK, Concat(payload, StatusBlock(fill))};
}

// Le32(0xFFFFFFFF) is the little-endian form of the i32 -1.
FakeRecord CFakeServer::Fail() { return {msg::REPLY_FAIL, Concat(Le32(0xFFFFFFFFu), StatusBlock())}; }

FakeRecord CFakeServer::Error(int32_t error) {
  return {msg::REPLY_ERROR, Concat(Le32(static_cast<uint32_t>(error)), StatusBlock())};
}

}  // namespace tevo::client::testing
