/*
 * Decodes a little-endian u32 percentage and stores it only when it is in 0..100.
 */
#include "client/TransferProgress.h"

namespace tevo::client {

void CTransferProgress::TakePush(const uint8_t* data, size_t length) {
  if (data == nullptr || length < 4) return;
  const uint32_t v = uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) |
                     (uint32_t(data[3]) << 24);
  // The unsigned test rejects huge values before the cast could make them negative.
  if (v <= 100) Set(static_cast<int32_t>(v));
}

}  // namespace tevo::client
