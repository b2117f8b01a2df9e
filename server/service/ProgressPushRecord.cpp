/*
 * Sends file-transfer percentages to the client as PUSH_PROGRESS records, with each public call
 * under one mutex. Show clears the mute flag and the last figure, then pushes 0; Percent clamps to
 * 0..100 before pushing. PushLocked skips a figure equal to the last one.
 */
#include "server/service/ProgressPushRecord.h"

#include <algorithm>

#include "server/controller/ByteOrder.h"
#include "server/service/ReplySender.h"

namespace tevo {

void CProgressPushRecord::SetSendLimits(int timeoutMs, const std::atomic<bool>* cancel) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeoutMs_ = timeoutMs;
  cancel_ = cancel;
}

void CProgressPushRecord::Show() {
  std::lock_guard<std::mutex> lock(mutex_);
  muted_ = false;
  last_ = -1;
  PushLocked(0);
}

void CProgressPushRecord::Percent(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  PushLocked(std::clamp(percent, 0, 100));
}

bool CProgressPushRecord::Muted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return muted_;
}

uint32_t CProgressPushRecord::Delivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

void CProgressPushRecord::PushLocked(int percent) {
  if (muted_ || percent == last_) return;
  last_ = percent;
  StoreU32(bytes_.data(), static_cast<uint32_t>(percent));
  // Set again on every push because a successful Send resets record.code to 0.
  record_.code = msg::PUSH_PROGRESS;
  record_.length = msg::kProgressPushSize;
  record_.data = bytes_.data();
  // A failed send (no client, time-out or cancel) mutes pushes until the next Show.
  if (sender_.Send(record_, timeoutMs_, cancel_) != 0) {
    muted_ = true;
  } else {
    ++delivered_;
  }
}

}  // namespace tevo
