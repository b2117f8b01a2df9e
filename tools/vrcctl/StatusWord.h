#pragma once
// The status area as vrcctl shows it: the controller's status word (the
// first u32) with the bits the server acts on named, and STATUS_VALID
// (byte 7, 1 while the server's last status poll of the controller succeeded).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrcctl {

struct StatusView {
  uint32_t word = 0;
  bool valid = false;
  // Names of the set bits, lowest first: ready_busy (bit 0: ready for DNC
  // data, and busy for work while downloading), ready (bit 1: ready for DNC
  // data), busy (bit 4: busy for work while downloading), wants_data (bit 8:
  // asks for DNC data); any other set bit as "bit<N>".
  std::vector<std::string> bits;
};

// Reads at most `length` bytes of `bytes`; missing bytes count as 0.
StatusView DecodeStatus(const uint8_t* bytes, size_t length);

}  // namespace vrcctl
