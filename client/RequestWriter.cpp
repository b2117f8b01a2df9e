/*
 * Packs request fields little-endian into a buffer the caller owns. Every writer ends in Bytes,
 * which either appends the whole piece or drops it and sets the overflow flag.
 */
#include "client/RequestWriter.h"

#include <cstring>

namespace tevo::client {

void CRequestWriter::U32(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Bytes(b, 4);
}

void CRequestWriter::F32(float v) {
  static_assert(sizeof(float) == 4, "f32 is an IEEE-754 single");
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  U32(bits);
}

void CRequestWriter::Text(const char* text, size_t length) {
  Bytes(text, length);
  U8(0);
}

void CRequestWriter::Bytes(const void* src, size_t n) {
  if (n == 0) return;
  // Comparing against the remaining room cannot wrap, because length_ never exceeds capacity_.
  if (n > capacity_ - length_) {
    overflowed_ = true;
    return;
  }
  std::memcpy(buffer_ + length_, src, n);
  length_ += n;
}

}  // namespace tevo::client
