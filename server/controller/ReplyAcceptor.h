#pragma once
// Acceptance of one reception as a controller reply frame:
//   L (i32 little-endian, 0..700), two header bytes, L payload bytes, flag,
//   checksum (all bytes 0..7+L sum to 0 mod 256), S (u32 little-endian),
//   S status bytes.
// A reply must arrive whole in one reception; it is never assembled.

#include <cstddef>
#include <cstdint>

namespace tevo {

struct AcceptedReply {
  int32_t payloadLength = 0;       // L
  int8_t flag = 0;                 // 0 done, else refused
  const uint8_t* status = nullptr; // status bytes inside the reception
  size_t statusLength = 0;         // min(S, status bytes that arrived)
};

enum class ReplyVerdict {
  kAccepted,
  kBadLength,    // L negative or above 700
  kShort,        // fewer than L + 8 bytes
  kBadChecksum,
};

class CReplyAcceptor {
 public:
  static constexpr int32_t kMaxPayload = 700;

  // Checks the `received` bytes at `buffer`. On kAccepted, *out describes the
  // reply; its status pointer stays valid until MovePayloadToFront.
  static ReplyVerdict Check(const uint8_t* buffer, size_t received, AcceptedReply* out);
  // Moves the L payload bytes to the start of the buffer (byte i := byte i+6).
  static void MovePayloadToFront(uint8_t* buffer, int32_t payloadLength);
};

}  // namespace tevo
