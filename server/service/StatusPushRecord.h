#pragma once
// The record of unsolicited status pushes (PUSH_STATUS, 100 bytes) and the
// last-push-valid flag that decides whether a failed poll must tell the client
// once that its status has gone stale.
//
// Thread rules: Push* run on the worker thread. The flag is atomic because the
// link layer also sets it when a status frame refreshes the StatusBlock.

#include <array>
#include <atomic>
#include <cstdint>

#include "server/service/MessageFormat.h"

namespace tevo {

class CReplySender;
class CStatusBlock;

class CStatusPushRecord {
 public:
  // After a successful poll: sets the flag and STATUS_VALID to 1 and pushes
  // the block. Returns the send result (0, or -1 with no client window).
  int PushValid(CStatusBlock& status, const CReplySender& sender);
  // After a failed poll: only when the last push was valid, clears the flag
  // and STATUS_VALID and pushes the stale block once. Returns the send result,
  // or 1 when nothing was due.
  int PushStaleOnce(CStatusBlock& status, const CReplySender& sender);

  // Limits of each push's wait for the client (a client that is between
  // calls does not take it): a time-out and a flag that ends the wait.
  void SetSendLimits(int timeoutMs, const std::atomic<bool>* cancel) {
    timeoutMs_ = timeoutMs;
    cancel_ = cancel;
  }
  bool LastPushValid() const { return lastPushValid_.load() != 0; }
  void SetLastPushValid(bool valid) { lastPushValid_.store(valid ? 1 : 0); }

 private:
  int Send(const CStatusBlock& status, const CReplySender& sender);

  msg::RequestRecord record_;
  std::array<uint8_t, msg::kStatusBlockSize> bytes_{};  // the pushed copy of the block
  std::atomic<uint32_t> lastPushValid_{0};
  int timeoutMs_ = -1;
  const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace tevo
