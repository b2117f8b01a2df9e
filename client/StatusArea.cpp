/*
 * Keeps the 4048-byte status copy behind a mutex so that copies in and out never interleave, and
 * clamps every copy to the area's size.
 */
#include "client/StatusArea.h"

#include <algorithm>
#include <cstring>

namespace tevo::client {

void CStatusArea::Overwrite(const uint8_t* src, size_t n) {
  n = std::min(n, kSize);
  if (n == 0 || src == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(bytes_, src, n);
}

void CStatusArea::Read(void* dst, size_t n) const {
  n = std::min(n, kSize);
  if (n == 0 || dst == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(dst, bytes_, n);
}

void CStatusArea::MarkRequestSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_[4] |= 0x01;
}

void CStatusArea::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memset(bytes_, 0, sizeof bytes_);
  // With L = 0, any later non-push record becomes a whole-payload reply with no trailer.
  statusLength_.store(0, std::memory_order_relaxed);
}

}  // namespace tevo::client
