#pragma once
// Builds reply frames (controller to server):
//   0..3 payload length L, little-endian, 0..700; 4..5 two header bytes (0);
//   6..5+L payload; 6+L flag (0 = done); 7+L checksum, the two's complement of
//   the 8-bit sum of bytes 0..6+L; 8+L status length S (u32 LE); 12+L S status bytes.
// A shape can bend one of those rules, for tests of the receiving side.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tevo::sim {

// Deviations from a good reply; the default is a good reply.
struct ReplyShape {
  bool corruptChecksum = false;          // checksum byte off by one
  std::optional<int32_t> lengthField;    // written at 0..3 instead of L
  uint32_t shortBy = 0;                  // > 0: length field L + shortBy and the frame ends
                                         // after its checksum (no status trailer)
  uint32_t statusLengthExtra = 0;        // added to S in the status length field only
};

class CReplyFrame {
 public:
  // Two's complement of the 8-bit sum of p[0..n).
  static uint8_t Checksum(const uint8_t* p, size_t n);

  // The reply frame for `payload` (at most 700 bytes are used), `flag` and
  // `status`, bent as `shape` says. The checksum always covers the bytes as
  // written (before corruptChecksum is applied).
  static std::vector<uint8_t> Build(const std::vector<uint8_t>& payload, uint8_t flag,
                                    const std::vector<uint8_t>& status, const ReplyShape& shape = {});
};

}  // namespace tevo::sim
