#pragma once
// The server's one copy of the controller's latest status record (100 bytes).
// Byte 7 (STATUS_VALID) is the server's own: 1 while the last status poll
// succeeded, 0 after a failed poll that followed a success.
//
// Thread rules: the worker (and the link layer on its behalf) writes it, the
// window thread copies it into the version reply; every access takes mutex_.

#include <array>
#include <cstdint>
#include <mutex>

#include "server/service/MessageFormat.h"

namespace tevo {

class CStatusBlock {
 public:
  using Bytes = std::array<uint8_t, msg::kStatusBlockSize>;

  CStatusBlock() { bytes_.fill(0); }

  // Copies the 100 bytes to `out` (which must hold kStatusBlockSize bytes).
  void CopyTo(uint8_t* out) const;
  Bytes Snapshot() const;
  // Replaces the whole record with the controller's answer (100 bytes).
  void Store(const uint8_t* in);
  // Writes the STATUS_VALID byte.
  void SetValid(bool valid);
  bool Valid() const;
  // The record's first u32; bit 0x100 asks for DNC data, bits 0 and 1 say the
  // controller can take it.
  uint32_t FirstWord() const;

 private:
  mutable std::mutex mutex_;  // guards bytes_
  Bytes bytes_;
};

}  // namespace tevo
