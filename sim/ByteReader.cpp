/*
 * Each read checks Remaining() before touching p_ and moves at_ only when it succeeds.
 */
#include "sim/ByteReader.h"

namespace tevo::sim {

bool CByteReader::U8(uint8_t* out) {
  if (Remaining() < 1) return false;
  *out = p_[at_++];
  return true;
}

bool CByteReader::U32(uint32_t* out) {
  if (Remaining() < 4) return false;
  uint32_t v = 0;
  // Byte i fills bits 8i and up: 01 02 03 04 reads as 0x04030201.
  for (int i = 0; i < 4; ++i) v |= uint32_t{p_[at_ + i]} << (8 * i);
  at_ += 4;
  *out = v;
  return true;
}

bool CByteReader::Bytes(size_t k, const uint8_t** out) {
  if (Remaining() < k) return false;
  *out = p_ + at_;
  at_ += k;
  return true;
}

bool CByteReader::Text(std::string* out) {
  // Scans from at_ to n_ for a 0 byte; with none found, at_ is left unchanged.
  for (size_t i = at_; i < n_; ++i) {
    if (p_[i] == 0) {
      out->assign(reinterpret_cast<const char*>(p_ + at_), i - at_);
      at_ = i + 1;
      return true;
    }
  }
  return false;
}

bool CByteReader::Skip(size_t k) {
  if (Remaining() < k) return false;
  at_ += k;
  return true;
}

}  // namespace tevo::sim
