/*
 * Builds one controller reply frame out of receptions of any size. Feed copies each piece only up
 * to the next field boundary that Needed names, and checks each field once it is whole. It answers
 * kNeedMore until the frame and its declared status are held. Bytes behind an accepted reply stay
 * with the caller through *used.
 */
#include "server/controller/ReplyAssembler.h"

#include <algorithm>
#include <cstring>

#include "server/controller/ByteOrder.h"
#include "server/transport/LanMessage.h"

namespace tevo {

void CReplyAssembler::Reset() { held_ = 0; }

// The size the held bytes must reach before the next check: first the length field, then the whole
// frame, then the status length, then the status bytes it declares.
size_t CReplyAssembler::Needed() const {
  if (held_ < kLengthField) return kLengthField;
  const size_t l = LoadU32(buffer_);  // checked when its 4 bytes came
  if (held_ < l + kFrameOverhead) return l + kFrameOverhead;
  if (held_ < l + kFrameOverhead + kStatusOverhead) return l + kFrameOverhead + kStatusOverhead;
  return l + kFrameOverhead + kStatusOverhead + LoadU32(buffer_ + l + kFrameOverhead);
}

ReplyVerdict CReplyAssembler::Feed(const uint8_t* bytes, size_t n, size_t* used) {
  size_t taken = 0;
  const auto refuse = [&](ReplyVerdict verdict) {
    held_ = 0;
    *used = n;
    return verdict;
  };
  while (taken < n) {
    const size_t needed = Needed();
    // Copying stops at the next boundary, so each field is checked the moment it is complete and
    // bytes behind a reply are not taken.
    const size_t step = std::min(needed - held_, n - taken);
    std::memcpy(buffer_ + held_, bytes + taken, step);
    held_ += step;
    taken += step;
    if (held_ < needed) break;

    if (held_ == kLengthField) {
      if (CLanMessage::IsKeepAlive(buffer_, held_)) {
        held_ = 0;  // a keep-alive where a reply would start: skipped
        continue;
      }
      const int32_t length = static_cast<int32_t>(LoadU32(buffer_));
      if (length < 0 || length > kMaxPayload) return refuse(ReplyVerdict::kBadLength);
      continue;
    }
    const size_t l = LoadU32(buffer_);
    if (held_ == l + kFrameOverhead) {
      uint8_t sum = 0;
      for (size_t i = 0; i < held_; ++i) sum = static_cast<uint8_t>(sum + buffer_[i]);
      if (sum != 0) return refuse(ReplyVerdict::kBadChecksum);
      continue;
    }
    if (held_ == l + kFrameOverhead + kStatusOverhead) {
      const uint64_t status = LoadU32(buffer_ + l + kFrameOverhead);
      // A declared status that would not fit the buffer is refused before any of it is copied; a
      // status of 0 needs no more bytes, so the reply is complete here.
      if (held_ + status > capacity_) return refuse(ReplyVerdict::kTooLong);
      if (status > 0) continue;
    }
    // Everything the reply declares is here.
    reply_.payloadLength = static_cast<int32_t>(l);
    reply_.flag = static_cast<int8_t>(buffer_[kPayloadOffset + l]);
    reply_.status = buffer_ + l + kFrameOverhead + kStatusOverhead;
    reply_.statusLength = held_ - (l + kFrameOverhead + kStatusOverhead);
    reply_.size = held_;
    held_ = 0;
    *used = taken;
    return ReplyVerdict::kAccepted;
  }
  *used = n;
  return ReplyVerdict::kNeedMore;
}

void CReplyAssembler::MovePayloadToFront(uint8_t* buffer, int32_t payloadLength) {
  if (payloadLength > 0) std::memmove(buffer, buffer + kPayloadOffset, static_cast<size_t>(payloadLength));
}

}  // namespace tevo
