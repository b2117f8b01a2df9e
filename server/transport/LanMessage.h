#pragma once
// The only bytes of a LAN controller that the server interprets: the
// identification a controller sends first, and the keep-alive mark.
//
// Identification, exactly 30 bytes:
//   0..18  "TEVO_VRC_CONTROLLER" (no terminator is checked)
//   19     not examined
//   20..23 serial number (kept as the 4 bytes)
//   24     controller id, signed 8-bit
//   25..29 not examined

#include <cstddef>
#include <cstdint>

namespace tevo {

enum IdentResult : int {
  IDENT_OK = 0,
  IDENT_WRONG_LENGTH = -1,  // not exactly kIdentLength bytes
  IDENT_BAD_MARK = -2,      // the leading text is not the controller mark
};

struct LanIdent {
  uint8_t serial[4] = {0, 0, 0, 0};
  int32_t clientId = 0;
};

class CLanMessage {
 public:
  static constexpr size_t kIdentLength = 30;
  static constexpr char kIdentMark[] = "TEVO_VRC_CONTROLLER";
  static constexpr size_t kIdentMarkLength = sizeof kIdentMark - 1;  // 19
  static constexpr size_t kSerialOffset = 20;
  static constexpr size_t kClientIdOffset = 24;
  static constexpr uint8_t kKeepAlive[4] = {0x55, 0x33, 0x77, 0xCC};

  // Reads an identification from `length` bytes at `data`. *ident is written
  // only on IDENT_OK.
  static int ParseIdent(const uint8_t* data, size_t length, LanIdent* ident);
  // True when the bytes start with the keep-alive mark (fewer than four bytes
  // never do).
  static bool IsKeepAlive(const uint8_t* data, size_t length);
  // How many of the first bytes are whole keep-alive marks, one after the
  // other (0, 4, 8, ...): what a receiver skips where a message may start.
  static size_t KeepAlivePrefix(const uint8_t* data, size_t length);
  // A serial number's 4 bytes as a number (little-endian).
  static uint32_t SerialNumber(const uint8_t serial[4]);
};

}  // namespace tevo
