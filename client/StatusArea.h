#pragma once
// The library's copy of the controller status: a 4048-byte area whose first
// bytes hold the server's StatusBlock, and the status length L that the server
// announces in the handshake (the number of status bytes behind each reply's
// payload).
//
// Thread rules: the reply handler writes on the reply window's thread;
// HMI_GetStatus reads from any thread. The area is guarded by a mutex and L is
// atomic, so readers see whole writes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "server/service/MessageFormat.h"

namespace tevo::client {

class CStatusArea {
 public:
  static constexpr size_t kSize = msg::kClientStatusAreaSize;  // 4048

  // Copies min(n, kSize) bytes from src to the start of the area.
  void Overwrite(const uint8_t* src, size_t n);
  // Copies min(n, kSize) bytes from the start of the area to dst.
  void Read(void* dst, size_t n) const;
  // Sets bit 0 of byte 4 (done after every request that reached the server).
  void MarkRequestSent();
  // Zeroes the area and sets L to 0.
  void Clear();

  int32_t StatusLength() const { return statusLength_.load(std::memory_order_relaxed); }
  void SetStatusLength(int32_t length) { statusLength_.store(length, std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;  // guards bytes_
  uint8_t bytes_[kSize] = {};
  std::atomic<int32_t> statusLength_{0};
};

}  // namespace tevo::client
