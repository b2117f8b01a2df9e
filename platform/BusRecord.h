#pragma once
// The bytes the window bus puts on a connection: a copy-data record from the
// sender (header then payload) and the receiver's answer. Reading them is
// portable; the per-OS bus only moves the bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tevo {

inline constexpr uint32_t kBusRecordMagic = 0x31425654;  // "TVB1"
inline constexpr uint32_t kBusAnswerMagic = 0x41425654;  // "TVBA"
inline constexpr size_t kBusRecordHeaderSize = 16;
inline constexpr size_t kBusAnswerSize = 16;

struct BusRecordHeader {
  uint32_t message = 0;
  uint32_t code = 0;
  uint32_t length = 0;
};

struct BusAnswer {
  int32_t status = 0;   // a BusResult
  int64_t result = 0;   // the handler's result
};

enum class BusParse {
  kNeedMore,  // the bytes so far are a correct beginning; more must come
  kComplete,  // one whole record (or answer) is there
  kCorrupt,   // the bytes cannot begin a record
  kTooLong,   // the header announces a payload above the limit
};

// Header of a record from the first `size` bytes of `bytes`. Never reads past
// `size`. kComplete only when the whole payload is there too.
BusParse ParseBusRecord(const uint8_t* bytes, size_t size, uint32_t maxPayload,
                        BusRecordHeader* header);
// An answer from the first `size` bytes.
BusParse ParseBusAnswer(const uint8_t* bytes, size_t size, BusAnswer* answer);

void WriteBusRecordHeader(uint8_t* out, const BusRecordHeader& header);
void WriteBusAnswer(uint8_t* out, const BusAnswer& answer);

// A plain window message (any message but copy-data) travels as a record
// whose message is the message number, whose code carries wParam (its low 32
// bits: the messages sent between processes keep their wParam within them)
// and whose payload is lParam as 8 bytes, little-endian.
inline constexpr uint32_t kBusMessageParamSize = 8;
void WriteBusMessageParam(uint8_t* out, int64_t lParam);
// lParam from the payload of a plain message record. False (and *lParam
// unchanged) unless `size` is exactly kBusMessageParamSize.
bool ReadBusMessageParam(const uint8_t* bytes, size_t size, int64_t* lParam);

// Gathers the bytes of one connection and hands out whole records in order.
class CBusRecordReader {
 public:
  explicit CBusRecordReader(uint32_t maxPayload) : maxPayload_(maxPayload) {}

  // Appends received bytes.
  void Append(const uint8_t* bytes, size_t size);
  // State of the first record in the buffer. On kComplete, Header() and
  // Payload() describe it until Consume().
  BusParse Next();
  const BusRecordHeader& Header() const { return header_; }
  const uint8_t* Payload() const { return buffer_.data() + kBusRecordHeaderSize; }
  // Drops the first record (after kComplete).
  void Consume();
  size_t Buffered() const { return buffer_.size(); }

 private:
  uint32_t maxPayload_;
  std::vector<uint8_t> buffer_;
  BusRecordHeader header_;
};

}  // namespace tevo
