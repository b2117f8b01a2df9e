#pragma once
// The identification a LAN controller sends first after connecting:
//   0..18 "TEVO_VRC_CONTROLLER"; 19 not examined (0); 20..23 SerialNo (u32 LE);
//   24 ClientId (signed byte); 25..29 not examined (0). 30 bytes in all.
// Also its wrong forms, for tests of the receiving side.

#include <cstdint>
#include <vector>

#include "sim/SimTypes.h"

namespace tevo::sim {

class CIdentMessage {
 public:
  static constexpr size_t kSize = 30;
  static constexpr int kSplitPauseMs = 200;  // between the two writes of IdentMode::kSplit

  // The good 30 bytes.
  static std::vector<uint8_t> Build(uint32_t serialNo, int8_t clientId);

  // The writes `mode` sends, in order: none for kNone, two for kSplit (the
  // first 15 bytes, then the rest), one otherwise.
  static std::vector<std::vector<uint8_t>> Writes(uint32_t serialNo, int8_t clientId, IdentMode mode);
};

}  // namespace tevo::sim
