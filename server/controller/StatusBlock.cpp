/*
 * Each copy in or out and each read of STATUS_VALID or the first word takes the one mutex, so
 * readers never see a record that is only half written.
 */
#include "server/controller/StatusBlock.h"

#include <algorithm>
#include <cstring>

#include "server/controller/ByteOrder.h"

namespace tevo {

void CStatusBlock::CopyTo(uint8_t* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(out, bytes_.data(), bytes_.size());
}

CStatusBlock::Bytes CStatusBlock::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

void CStatusBlock::Store(const uint8_t* in) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(bytes_.data(), in, bytes_.size());
}

void CStatusBlock::Refresh(const uint8_t* in, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  n = std::min(n, bytes_.size());
  if (n > 0) std::memcpy(bytes_.data(), in, n);
  // This is written after the copy, so byte 7 of the answer itself never decides validity: an
  // answer of 8 bytes whose byte 7 is 0 still leaves STATUS_VALID at 1.
  bytes_[kValidOffset] = 1;
}

void CStatusBlock::SetValid(bool valid) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_[kValidOffset] = valid ? 1 : 0;
}

bool CStatusBlock::Valid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_[kValidOffset] != 0;
}

uint32_t CStatusBlock::FirstWord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return LoadU32(bytes_.data());
}

}  // namespace tevo
