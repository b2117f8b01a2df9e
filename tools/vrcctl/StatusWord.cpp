/*
 * Decodes the status area: the first four bytes become a little-endian word whose set bits are
 * named lowest first, and a nonzero byte 7 sets valid. Short or null input leaves the missing
 * bytes zero, so the word is partial and valid is false.
 */
#include "StatusWord.h"

namespace vrcctl {

StatusView DecodeStatus(const uint8_t* bytes, size_t length) {
  StatusView view;
  if (bytes == nullptr) length = 0;
  for (size_t i = 0; i < 4 && i < length; ++i) view.word |= uint32_t(bytes[i]) << (8 * i);
  view.valid = length > 7 && bytes[7] != 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((view.word & (1u << bit)) == 0) continue;
    switch (bit) {
      case 0: view.bits.push_back("ready_busy"); break;
      case 1: view.bits.push_back("ready"); break;
      case 4: view.bits.push_back("busy"); break;
      case 8: view.bits.push_back("wants_data"); break;
      default: view.bits.push_back("bit" + std::to_string(bit));
    }
  }
  return view;
}

}  // namespace vrcctl
