#pragma once
// CRequestWriter: packs a request payload into the request buffer,
// little-endian, in the order the fields are written. Writes past the buffer
// are dropped and flagged (the exports size their payloads so that this does
// not happen).

#include <cstddef>
#include <cstdint>

namespace tevo::client {

class CRequestWriter {
 public:
  CRequestWriter(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void U8(uint8_t v) { Bytes(&v, 1); }
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F32(float v);
  // The text's bytes followed by a 0 byte.
  void Text(const char* text, size_t length);
  void Bytes(const void* src, size_t n);

  uint32_t Length() const { return static_cast<uint32_t>(length_); }
  bool Overflowed() const { return overflowed_; }

 private:
  uint8_t* buffer_;
  size_t capacity_;
  size_t length_ = 0;
  bool overflowed_ = false;
};

}  // namespace tevo::client
