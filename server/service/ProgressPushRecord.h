#pragma once
// Pushes the percentage of a file transfer to the client library (record
// PUSH_PROGRESS, a u32 percent), so that an HMI can follow a download that
// it waits for.
//
// Each push waits at most a short time for the client to take it (a client
// that is between calls does not pump its window). A push that was not
// taken mutes the rest of that transfer: a client that does not pump costs a
// transfer one time-out at most. The next transfer (Show) pushes again.
// Figures are pushed only when they change; Hide pushes nothing (the client
// keeps the last figure).
//
// Thread rules: called on the transferring thread (the worker, or the window
// thread for the test panel's download), which holds the board lock; the
// state is under a mutex all the same.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "server/controller/FileTransfer.h"
#include "server/service/MessageFormat.h"

namespace tevo {

class CReplySender;

class CProgressPushRecord : public IProgressSink {
 public:
  // Longest wait for the client to take one push.
  static constexpr int kDefaultTimeoutMs = 200;

  explicit CProgressPushRecord(const CReplySender& sender) : sender_(sender) {}

  // The wait's time-out and a flag that ends it (the program is ending).
  void SetSendLimits(int timeoutMs, const std::atomic<bool>* cancel);

  // A transfer begins: pushes are on again, and 0 is pushed.
  void Show() override;
  // Pushes `percent` (clamped to 0..100) when it differs from the last one
  // of this transfer and the transfer is not muted.
  void Percent(int percent) override;
  void Hide() override {}

  // True once a push of the current transfer was not taken.
  bool Muted() const;
  // Pushes sent and taken since start (for tests and figures).
  uint32_t Delivered() const;

 private:
  void PushLocked(int percent);

  const CReplySender& sender_;
  mutable std::mutex mutex_;  // guards every field below
  msg::RequestRecord record_;
  std::array<uint8_t, msg::kProgressPushSize> bytes_{};
  int last_ = -1;  // last figure pushed in this transfer; -1 none
  bool muted_ = false;
  uint32_t delivered_ = 0;
  int timeoutMs_ = kDefaultTimeoutMs;
  const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace tevo
