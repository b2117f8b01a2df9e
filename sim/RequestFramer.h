#pragma once
// Finds request frames (server to controller) in a byte stream that arrives
// split or joined at any point:
//   0..3 payload length N, big-endian, 0..1400; 4: 1; 5: class; 6..5+N payload;
//   6+N: checksum, so that all N + 7 bytes sum to 0 modulo 256.
// A byte that cannot start a frame (bad length, byte 4 not 1, bad checksum) is
// dropped alone and the search goes on from the next byte. The owner may take
// buffered bytes that are not frames out of it (Data, Skip). Not thread-safe:
// one owner feeds and takes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/SimTypes.h"

namespace tevo::sim {

class CRequestFramer {
 public:
  enum class Result {
    kNeedMore,  // the bytes so far may begin a frame; nothing taken
    kFrame,     // a whole frame; `*frame` filled, `*used` its size
    kDiscard,   // the first byte cannot begin a frame
  };

  // Looks at p[0..n) for one frame at its start. On kFrame fills
  // frame->frameClass and frame->payload and sets *used; on other results
  // leaves *frame alone and sets *used to 0. Reads nothing beyond n.
  static Result Parse(const uint8_t* p, size_t n, RequestFrame* frame, size_t* used);

  // Appends received bytes.
  void Feed(const uint8_t* p, size_t n);

  // Takes the next result from the buffered bytes: kFrame removes the frame,
  // kDiscard removes one byte (and counts it), kNeedMore removes nothing.
  Result Next(RequestFrame* frame);

  size_t DiscardedBytes() const { return discarded_; }
  size_t Buffered() const { return buffer_.size() - start_; }

  // The buffered bytes (Buffered() of them), for a reader that takes bytes
  // which are not frames (raw file data, an acknowledgement byte); valid
  // until the next call that changes the buffer.
  const uint8_t* Data() const { return buffer_.data() + start_; }
  // Removes the first n buffered bytes (at most Buffered()) without counting
  // them as discarded.
  void Skip(size_t n);
  void Reset();

 private:
  void Consume(size_t n);

  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first unread byte of buffer_
  size_t discarded_ = 0;
};

}  // namespace tevo::sim
