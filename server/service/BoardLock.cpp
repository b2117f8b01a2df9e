/*
 * An auto-reset event built from a flag guarded by a mutex plus a condition variable. Wait and
 * TryWait consume the signal; Set restores it and wakes one waiter.
 */
#include "server/service/BoardLock.h"

namespace tevo {

void CBoardLock::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool CBoardLock::TryWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!signalled_) return false;
  signalled_ = false;
  return true;
}

void CBoardLock::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

}  // namespace tevo
