#pragma once
// Sends replies and status pushes to the client library's reply window.
//
// The target is the first window titled TEVO_DLL_WND, found afresh for every
// message (replies are addressed by title only). Used by the window thread for
// its direct answers and by the worker for everything else; it keeps no state,
// so both may call it at once.

#include <atomic>
#include <cstdint>
#include <string>

#include "server/service/MessageFormat.h"

namespace tevo {

class CReplySender {
 public:
  explicit CReplySender(std::string clientTitle = msg::kClientWindowTitle)
      : clientTitle_(std::move(clientTitle)) {}

  // Sends `record` synchronously: returns once the client's handler has taken
  // it. On success sets record.code to 0 and returns 0. With no client window,
  // or when the client went away during the send, returns -1 and leaves the
  // record unchanged.
  // `timeoutMs` (< 0: no limit) and `cancel` end a wait for a client that
  // does not take the message; it then counts as not delivered (-1).
  int Send(msg::RequestRecord& record, int timeoutMs = -1, const std::atomic<bool>* cancel = nullptr) const;

 private:
  std::string clientTitle_;
};

}  // namespace tevo
