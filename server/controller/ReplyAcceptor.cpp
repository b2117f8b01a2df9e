/*
 * Checks whether one reception holds a whole controller reply frame. When it does, it describes
 * the payload length, flag and status bytes in place, without copying them. MovePayloadToFront
 * then shifts the payload to the buffer's start.
 */
#include "server/controller/ReplyAcceptor.h"

#include <cstring>

#include "server/controller/ByteOrder.h"

namespace tevo {

ReplyVerdict CReplyAcceptor::Check(const uint8_t* buffer, size_t received, AcceptedReply* out) {
  if (received < 4) return ReplyVerdict::kShort;
  const int32_t length = static_cast<int32_t>(LoadU32(buffer));
  if (length < 0 || length > kMaxPayload) return ReplyVerdict::kBadLength;
  const size_t l = static_cast<size_t>(length);
  // The length was bounded first, so l + 8 cannot wrap; for example, L = 10 needs 18 bytes.
  if (received < l + 8) return ReplyVerdict::kShort;
  uint8_t sum = 0;
  for (size_t i = 0; i < l + 8; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
  if (sum != 0) return ReplyVerdict::kBadChecksum;

  out->payloadLength = length;
  out->flag = static_cast<int8_t>(buffer[6 + l]);
  out->status = nullptr;
  out->statusLength = 0;
  // The status length and bytes count only as far as they arrived.
  if (received >= l + 12) {
    const size_t declared = LoadU32(buffer + 8 + l);
    const size_t arrived = received - (l + 12);
    out->status = buffer + 12 + l;
    // For example, with L = 10, 30 bytes received and S = 20, only 8 status bytes arrived, so
    // statusLength is 8.
    out->statusLength = declared < arrived ? declared : arrived;
  }
  return ReplyVerdict::kAccepted;
}

void CReplyAcceptor::MovePayloadToFront(uint8_t* buffer, int32_t payloadLength) {
  if (payloadLength > 0) std::memmove(buffer, buffer + 6, static_cast<size_t>(payloadLength));
}

}  // namespace tevo
