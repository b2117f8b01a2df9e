#pragma once
// CTransferProgress: the percentage of the current (or last) file transfer
// as the server pushes it (PUSH_PROGRESS), for GetTransferProgress.
//
// Values: -1 until a transfer began in this process or the server reported
// one; then 0..100.
//
// Thread rules: written by the reply handler on the reply window's thread
// and by the transfer exports on the calling thread; read from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tevo::client {

class CTransferProgress {
 public:
  static constexpr int32_t kNone = -1;

  int32_t Percent() const { return percent_.load(std::memory_order_relaxed); }
  // Values outside 0..100 are not percentages and are ignored.
  void Set(int32_t percent) {
    if (percent >= 0 && percent <= 100) percent_.store(percent, std::memory_order_relaxed);
  }
  // Takes a PUSH_PROGRESS payload: the little-endian u32 at its start.
  // Shorter than 4 bytes, or a value above 100: ignored. Reads at most
  // `length` bytes of `data`.
  void TakePush(const uint8_t* data, size_t length);
  void Clear() { percent_.store(kNone, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> percent_{kNone};
};

}  // namespace tevo::client
