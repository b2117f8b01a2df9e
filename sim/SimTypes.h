#pragma once
// Plain types shared by the controller simulator's parts: a received request
// frame as recorded, the identification variants, the injectable faults and
// the transfer counts.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tevo::sim {

// Limits of the link frames, seen from the controller.
inline constexpr size_t kMaxRequestPayload = 1400;  // N of a request frame
inline constexpr size_t kRequestOverhead = 7;       // length, 1, class, checksum
inline constexpr size_t kMaxReplyPayload = 700;     // L of a reply frame
inline constexpr size_t kDefaultStatusSize = 100;   // S of the status trailer
inline constexpr size_t kMaxStatusSize = 600;       // keeps a status reply within one reception
inline constexpr uint8_t kGeneralClass = 16;        // class byte of the general command set
inline constexpr uint8_t kOpQueryStatus = 11;
inline constexpr uint8_t kOpIdentify = 235;
inline constexpr uint8_t kKeepAlive[4] = {0x55, 0x33, 0x77, 0xCC};

// One request frame the simulator received, with what it did about it.
struct RequestFrame {
  uint8_t frameClass = 0;         // byte 5 of the frame
  std::vector<uint8_t> payload;   // the N payload bytes (for class 16, byte 0 is the op code)
  int replyLength = -1;           // L of the reply built for it, before faults
  uint8_t replyFlag = 0;          // flag byte of that reply (0 = done)
  bool replyDropped = false;      // the no-answer fault swallowed the reply

  // The general operation code, or -1 when the frame is not a general one or has no payload.
  int Op() const { return frameClass == kGeneralClass && !payload.empty() ? payload[0] : -1; }
};

// What the simulator sends as its identification right after a LAN connect.
enum class IdentMode {
  kGood,      // the 30 bytes, in one write
  kShort,     // the first 29 bytes only
  kLong,      // the 30 bytes and one more
  kBadMagic,  // 30 bytes whose text does not read "TEVO_VRC_CONTROLLER"
  kNone,      // nothing at all
  kSplit,     // the 30 bytes in two writes 200 ms apart
};

// Faults applied to replies (and the link) until cleared or used up.
enum class Fault {
  kNoAnswer,      // the reply is not sent
  kLate,          // the reply is sent param ms late (later replies queue behind it)
  kBadChecksum,   // the checksum byte is off by one
  kSplit,         // two writes, the second after the split pause; param = bytes in the
                  // first write (0: half the reply)
  kMerge,         // the reply is held and sent in one write with the next reply
  kDisconnect,    // the connection is closed after param more bytes received (0: now)
  kBadLength,     // the length field says param (0: 701); the bytes are those of the real reply
  kShortFrame,    // the length field says L + param (0: 1) but the reply ends after its
                  // checksum, so fewer than declared L + 8 bytes arrive
  kStatusLength,  // the status length says S + param (0: 100) while S status bytes are sent
  kPackets,       // the reply goes out in writes of param bytes (0: 64) one split pause
                  // apart, as a USB device delivers it in packets
};

// What moved in file transfers, counted across links.
struct TransferCounts {
  size_t chunkAcks = 0;         // download chunks acknowledged (a reply sent)
  size_t chunkAcksDropped = 0;  // download chunks whose acknowledgement the no-answer fault swallowed
  size_t uploadBlocks = 0;      // upload blocks sent
  size_t uploadAcks = 0;        // 0x16 bytes taken as acknowledgements of upload blocks
};

}  // namespace tevo::sim
