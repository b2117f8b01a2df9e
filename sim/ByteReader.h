#pragma once
// Reads the fields of a request payload in order: u8, little-endian u32,
// runs of bytes and 0-terminated text. Every read checks what is left first
// and never looks beyond the length it was given; a failed read consumes
// nothing.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tevo::sim {

class CByteReader {
 public:
  CByteReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}

  bool U8(uint8_t* out);
  bool U32(uint32_t* out);
  // Points *out at the next k bytes (inside the caller's buffer).
  bool Bytes(size_t k, const uint8_t** out);
  // The characters before the next 0 byte, which is consumed too; false when
  // no 0 byte is left.
  bool Text(std::string* out);
  // Skips k bytes.
  bool Skip(size_t k);

  size_t Remaining() const { return n_ - at_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

}  // namespace tevo::sim
