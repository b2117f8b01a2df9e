#pragma once
// Assembly of one controller reply frame from the pieces it arrives in:
//   L (i32 little-endian, 0..700), two header bytes, L payload bytes, flag,
//   checksum (all bytes 0..7+L sum to 0 mod 256), S (u32 little-endian),
//   S status bytes.
// A reply is complete when all L + 12 + S bytes it declares are there; a
// USB device delivers it in 64-byte packets and TCP may cut it anywhere, so
// pieces are fed in as they come. Bytes past the declared end are never part
// of the reply: they are left to the caller. Keep-alive marks (55 33 77 CC)
// where a reply would start are skipped: their length field would be
// negative, so they can never be the start of a reply.
//
// Checks as the bytes come: the length as soon as its 4 bytes are there, the
// checksum as soon as the frame's L + 8 bytes are, the declared size as soon
// as the status length is. A refused reply takes the rest of its reception
// with it.
//
// Thread rules: one user at a time. The buffer is the caller's; nothing is
// allocated.

#include <cstddef>
#include <cstdint>

namespace tevo {

enum class ReplyVerdict {
  kAccepted,     // a whole reply is in the buffer
  kNeedMore,     // every byte was taken; the reply is not complete yet
  kBadLength,    // L negative or above 700
  kBadChecksum,  // bytes 0..7+L do not sum to 0
  kTooLong,      // L + 12 + S does not fit the buffer
};

struct AcceptedReply {
  int32_t payloadLength = 0;        // L
  int8_t flag = 0;                  // 0 done, else refused
  const uint8_t* status = nullptr;  // the S status bytes, inside the buffer
  size_t statusLength = 0;          // S
  size_t size = 0;                  // L + 12 + S
};

class CReplyAssembler {
 public:
  static constexpr int32_t kMaxPayload = 700;
  static constexpr size_t kLengthField = 4;
  static constexpr size_t kPayloadOffset = 6;
  static constexpr size_t kFrameOverhead = 8;   // length, header, flag, checksum
  static constexpr size_t kStatusOverhead = 4;  // the status length field

  // Assembles into `buffer`, which holds `capacity` bytes.
  CReplyAssembler(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // Forgets the bytes held: the next byte fed starts a reply.
  void Reset();
  // Bytes of the reply being assembled that are held so far.
  size_t Held() const { return held_; }

  // Feeds the `n` bytes of one reception. *used receives how many of them
  // were taken: on kAccepted those up to the reply's end (the rest lie
  // behind it); on kNeedMore and on a refusal all n (a refusal drops the
  // rest of the reception, and the assembler starts afresh).
  ReplyVerdict Feed(const uint8_t* bytes, size_t n, size_t* used);
  // The reply of the last kAccepted; it stays valid until the next Feed or
  // Reset.
  const AcceptedReply& Reply() const { return reply_; }

  // Moves the L payload bytes of an accepted reply to the start of the
  // buffer (byte i := byte i + 6).
  static void MovePayloadToFront(uint8_t* buffer, int32_t payloadLength);

 private:
  // Bytes the reply needs in all, as far as its held bytes tell.
  size_t Needed() const;

  uint8_t* buffer_;
  size_t capacity_;
  size_t held_ = 0;
  AcceptedReply reply_;
};

}  // namespace tevo
