/*
 * Builds the good 30-byte identification once, then derives each test form from that copy by
 * dropping, adding or changing a byte, or by splitting it.
 */
#include "sim/IdentMessage.h"

#include <cstring>

namespace tevo::sim {
namespace {
constexpr char kMagic[] = "TEVO_VRC_CONTROLLER";  // 19 characters, no terminator sent
}

std::vector<uint8_t> CIdentMessage::Build(uint32_t serialNo, int8_t clientId) {
  std::vector<uint8_t> m(kSize, 0);
  // sizeof counts the terminator, so 19 bytes are copied and byte 19 keeps the 0 from the fill.
  std::memcpy(m.data(), kMagic, sizeof(kMagic) - 1);
  // Least significant byte first, so serial 0x01020304 puts 04 at byte 20 and 01 at byte 23.
  for (int i = 0; i < 4; ++i) m[20 + i] = static_cast<uint8_t>(serialNo >> (8 * i));
  m[24] = static_cast<uint8_t>(clientId);
  return m;
}

std::vector<std::vector<uint8_t>> CIdentMessage::Writes(uint32_t serialNo, int8_t clientId, IdentMode mode) {
  std::vector<uint8_t> m = Build(serialNo, clientId);
  switch (mode) {
    case IdentMode::kGood:
      return {m};
    case IdentMode::kShort:
      m.pop_back();
      return {m};
    case IdentMode::kLong:
      m.push_back(0);
      return {m};
    case IdentMode::kBadMagic:
      m[0] = 'X';
      return {m};
    case IdentMode::kNone:
      return {};
    case IdentMode::kSplit:
      return {std::vector<uint8_t>(m.begin(), m.begin() + 15), std::vector<uint8_t>(m.begin() + 15, m.end())};
  }
  return {m};
}

}  // namespace tevo::sim
