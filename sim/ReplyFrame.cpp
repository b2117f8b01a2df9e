/*
 * Builds a reply in a zero-filled buffer sized up front, then writes the length, payload, flag,
 * checksum and optional status trailer at fixed offsets. The shape changes only the length field,
 * the checksum byte or the status length, or drops the trailer.
 */
#include "sim/ReplyFrame.h"

#include <algorithm>

#include "sim/SimTypes.h"

namespace tevo::sim {
namespace {

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint8_t CReplyFrame::Checksum(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  // Negating the sum makes the covered bytes plus the checksum sum to 0 modulo 256; for example, a
  // sum of 0x05 gives 0xFB.
  return static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> CReplyFrame::Build(const std::vector<uint8_t>& payload, uint8_t flag,
                                        const std::vector<uint8_t>& status, const ReplyShape& shape) {
  const size_t length = std::min(payload.size(), kMaxReplyPayload);
  const bool trailer = shape.shortBy == 0;
  // Bytes 4 and 5 are never written, so they stay 0. Without a trailer the frame is 8 + L bytes
  // long.
  std::vector<uint8_t> out(8 + length + (trailer ? 4 + status.size() : 0), 0);

  uint32_t lengthField = static_cast<uint32_t>(length);
  if (shape.lengthField) {
    lengthField = static_cast<uint32_t>(*shape.lengthField);
  } else if (shape.shortBy > 0) {
    lengthField += shape.shortBy;
  }
  PutU32(out, 0, lengthField);
  std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length), out.begin() + 6);
  out[6 + length] = flag;
  out[7 + length] = Checksum(out.data(), 7 + length);
  if (shape.corruptChecksum) out[7 + length] = static_cast<uint8_t>(out[7 + length] + 1);
  if (trailer) {
    PutU32(out, 8 + length, static_cast<uint32_t>(status.size()) + shape.statusLengthExtra);
    std::copy(status.begin(), status.end(), out.begin() + 12 + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

}  // namespace tevo::sim
