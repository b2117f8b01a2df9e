#pragma once
// The server's one copy of the controller's latest status record (100 bytes).
// Byte 7 (STATUS_VALID) is the server's own: 1 while the last status answer
// was taken, 0 after a failed poll that followed a success.
//
// Thread rules: the thread holding the board lock writes it (the link layer
// on reply acceptance, the worker on polls); the window thread copies it into
// the version reply. Every access takes mutex_.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tevo {

class CStatusBlock {
 public:
  static constexpr size_t kSize = 100;
  static constexpr size_t kValidOffset = 7;
  using Bytes = std::array<uint8_t, kSize>;

  CStatusBlock() { bytes_.fill(0); }
  // Copies the 100 bytes to `out` (which must hold kSize bytes).
  void CopyTo(uint8_t* out) const;
  Bytes Snapshot() const;
  // Replaces the whole record (100 bytes).
  void Store(const uint8_t* in);
  // Copies the first min(n, 100) bytes of a controller's status answer over
  // the start of the record (the rest stays), then sets STATUS_VALID.
  void Refresh(const uint8_t* in, size_t n);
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
