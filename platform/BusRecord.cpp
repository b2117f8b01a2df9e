/*
 * Encodes and decodes the little-endian framing the bus puts on a connection. A record is a
 * 16-byte header (magic, message, code, payload length) followed by the payload; an answer is 16
 * bytes (magic, status, then a 64-bit result as its low word and then its high word). The parsers
 * check the magic against as many of its bytes as have arrived, then wait for the whole header
 * and, for records, the whole payload before reporting kComplete. CBusRecordReader buffers one
 * connection: Append adds bytes, Next parses the first record into header_, and Consume drops it,
 * so a caller loops Next and Consume until kNeedMore.
 */
#include "platform/BusRecord.h"

#include <cstring>

namespace tevo {
namespace {

// Byte 0 is the lowest: bytes 01 02 00 00 give 0x0201 on any host.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

BusParse ParseBusRecord(const uint8_t* bytes, size_t size, uint32_t maxPayload,
                        BusRecordHeader* header) {
  // A wrong magic shows as soon as its bytes are there, so a stray peer is
  // dropped without waiting for a whole header.
  uint8_t magic[4];
  // The magic is compared in its wire form, so the check does not depend on the host's byte order.
  PutU32(magic, kBusRecordMagic);
  size_t have = size < 4 ? size : 4;
  // With only 2 bytes received, just those 2 are compared, so a wrong first byte is refused at
  // once.
  if (have > 0 && std::memcmp(bytes, magic, have) != 0) return BusParse::kCorrupt;
  if (size < kBusRecordHeaderSize) return BusParse::kNeedMore;
  header->message = GetU32(bytes + 4);
  header->code = GetU32(bytes + 8);
  header->length = GetU32(bytes + 12);
  // Checked before waiting for the payload, so an oversized announcement is refused instead of
  // buffered.
  if (header->length > maxPayload) return BusParse::kTooLong;
  // size is at least the header size here, so the subtraction cannot wrap.
  if (size - kBusRecordHeaderSize < header->length) return BusParse::kNeedMore;
  return BusParse::kComplete;
}

BusParse ParseBusAnswer(const uint8_t* bytes, size_t size, BusAnswer* answer) {
  uint8_t magic[4];
  PutU32(magic, kBusAnswerMagic);
  size_t have = size < 4 ? size : 4;
  if (have > 0 && std::memcmp(bytes, magic, have) != 0) return BusParse::kCorrupt;
  if (size < kBusAnswerSize) return BusParse::kNeedMore;
  answer->status = int32_t(GetU32(bytes + 4));
  answer->result = int64_t(uint64_t(GetU32(bytes + 8)) | uint64_t(GetU32(bytes + 12)) << 32);
  return BusParse::kComplete;
}

void WriteBusRecordHeader(uint8_t* out, const BusRecordHeader& header) {
  PutU32(out, kBusRecordMagic);
  PutU32(out + 4, header.message);
  PutU32(out + 8, header.code);
  PutU32(out + 12, header.length);
}

void WriteBusAnswer(uint8_t* out, const BusAnswer& answer) {
  PutU32(out, kBusAnswerMagic);
  PutU32(out + 4, uint32_t(answer.status));
  uint64_t r = uint64_t(answer.result);
  PutU32(out + 8, uint32_t(r));
  PutU32(out + 12, uint32_t(r >> 32));
}

void WriteBusMessageParam(uint8_t* out, int64_t lParam) {
  const uint64_t v = uint64_t(lParam);
  PutU32(out, uint32_t(v));
  PutU32(out + 4, uint32_t(v >> 32));
}

// Any other size, including a record carrying copy data, is refused and leaves *lParam untouched.
bool ReadBusMessageParam(const uint8_t* bytes, size_t size, int64_t* lParam) {
  if (size != kBusMessageParamSize) return false;
  *lParam = int64_t(uint64_t(GetU32(bytes)) | uint64_t(GetU32(bytes + 4)) << 32);
  return true;
}

void CBusRecordReader::Append(const uint8_t* bytes, size_t size) {
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

BusParse CBusRecordReader::Next() {
  return ParseBusRecord(buffer_.data(), buffer_.size(), maxPayload_, &header_);
}

void CBusRecordReader::Consume() {
  // Clamped so a Consume after a Next that was not kComplete (for example kTooLong) erases at most
  // what is buffered.
  size_t used = kBusRecordHeaderSize + header_.length;
  if (used > buffer_.size()) used = buffer_.size();
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
  // Reset so a stale header is not reported once the record has been dropped.
  header_ = BusRecordHeader{};
}

}  // namespace tevo
