#pragma once
// The per-window state of the library: the request being sent and the last
// reply received. It lives inside the reply window (CDllWnd) and is touched
// only on the window's owning thread, except executeMode, which
// SetCmdExecuteMode may write from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "server/service/MessageFormat.h"

namespace tevo::client {

inline constexpr size_t kRequestBufferSize = msg::kMaxRequestPayload;  // 1024
inline constexpr size_t kReplyBufferSize = 1024;

struct ClientContext {
  // Payload of the request being sent.
  uint8_t request[kRequestBufferSize] = {};
  // Payload of the last reply (the bytes in front of the status trailer),
  // truncated to the buffer.
  uint8_t reply[kReplyBufferSize] = {};
  // 1 once a reply was taken; cleared before each send and after each wait.
  int32_t replyArrived = 0;
  // Number of payload bytes of the last reply held in `reply` (0..1024).
  int32_t replyLength = 0;
  // Code of the last reply.
  uint32_t replyCode = 0;
  // Value given to SetCmdExecuteMode; 0 after InitBoard. Never sent.
  std::atomic<int32_t> executeMode{0};
  // Code, length and data pointer of the request being sent.
  msg::RequestRecord outgoing;
  // 0 after each send; ERR_NO_SERVER, ERR_REPLY_TIMEOUT or the error code of
  // a REPLY_ERROR otherwise.
  uint32_t lastStatus = 0;
};

}  // namespace tevo::client
