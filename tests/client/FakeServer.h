#pragma once
// CFakeServer: an in-process stand-in for the server window, for the client
// library's tests. A thread of its own makes a bus window titled TEVO-Server,
// records every request (code and bytes) and answers it as the test scripts:
// the records the script returns are sent to the window titled TEVO_DLL_WND
// from inside the request handler, in order (as the real server answers the
// handshake and the version request). Records can also be sent later from
// any thread with SendToClient.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/WindowBus.h"

namespace tevo::client::testing {

using Bytes = std::vector<uint8_t>;

struct FakeRequest {
  uint32_t code = 0;
  Bytes bytes;
  bool hadData = false;  // the record carried a data pointer
};

struct FakeRecord {
  uint32_t code = 0;
  Bytes data;
};

class CFakeServer {
 public:
  // Answers to one request; empty: no answer.
  using Script = std::function<std::vector<FakeRecord>(const FakeRequest&)>;

  static constexpr uint8_t kDefaultStatusFill = 0x5A;

  // Starts the thread and waits until the window exists. The default script
  // answers REQ_HELLO with REPLY_STATUS_LEN 100 and everything else with
  // REPLY_OK carrying no payload and a status block of kDefaultStatusFill.
  CFakeServer();
  ~CFakeServer();

  // Replaces the answers to every request other than REQ_HELLO.
  void SetScript(Script script);

  std::vector<FakeRequest> Requests() const;
  // Requests other than REQ_HELLO.
  std::vector<FakeRequest> Commands() const;
  bool WaitForRequests(size_t count, int timeoutMs) const;

  // Sends a record to the library's reply window from the calling thread;
  // gives up with BUS_TIMEOUT after 6 s.
  static int SendToClient(const FakeRecord& record);

  // A 100-byte status block filled with `fill`.
  static Bytes StatusBlock(uint8_t fill = kDefaultStatusFill);
  // REPLY_OK: payload, then a status block.
  static FakeRecord Ok(const Bytes& payload = {}, uint8_t fill = kDefaultStatusFill);
  // REPLY_FAIL: i32 -1, then a status block.
  static FakeRecord Fail();
  // REPLY_ERROR: i32 error, then a status block.
  static FakeRecord Error(int32_t error);

 private:
  void Run();
  intptr_t OnMessage(uint32_t message, intptr_t lParam);

  mutable std::mutex mutex_;  // guards requests_, script_, window_, ready_
  mutable std::condition_variable changed_;
  std::vector<FakeRequest> requests_;
  Script script_;
  WindowHandle window_;
  bool ready_ = false;
  std::thread thread_;
};

}  // namespace tevo::client::testing
