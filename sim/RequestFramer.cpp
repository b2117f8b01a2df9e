#include "sim/RequestFramer.h"

#include <algorithm>

namespace tevo::sim {

CRequestFramer::Result CRequestFramer::Parse(const uint8_t* p, size_t n, RequestFrame* frame, size_t* used) {
  *used = 0;
  if (n < 1) return Result::kNeedMore;
  // N <= 1400 (0x578) means bytes 0 and 1 are 0 and byte 2 is at most 5, so a
  // bad start shows as soon as its byte is here.
  if (p[0] != 0) return Result::kDiscard;
  if (n < 2) return Result::kNeedMore;
  if (p[1] != 0) return Result::kDiscard;
  if (n < 3) return Result::kNeedMore;
  if (p[2] > 0x05) return Result::kDiscard;
  if (n < 4) return Result::kNeedMore;
  const size_t length = (size_t{p[2]} << 8) | p[3];
  if (length > kMaxRequestPayload) return Result::kDiscard;
  if (n < 5) return Result::kNeedMore;
  if (p[4] != 1) return Result::kDiscard;
  const size_t total = length + kRequestOverhead;
  if (n < total) return Result::kNeedMore;
  uint8_t sum = 0;
  for (size_t i = 0; i < total; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  if (sum != 0) return Result::kDiscard;
  frame->frameClass = p[5];
  frame->payload.assign(p + 6, p + 6 + length);
  *used = total;
  return Result::kFrame;
}

void CRequestFramer::Feed(const uint8_t* p, size_t n) {
  if (n == 0) return;
  // Drop what has been read before growing, so the buffer stays near one frame.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), p, p + n);
}

CRequestFramer::Result CRequestFramer::Next(RequestFrame* frame) {
  size_t used = 0;
  const Result r = Parse(buffer_.data() + start_, buffer_.size() - start_, frame, &used);
  if (r == Result::kFrame) {
    Consume(used);
  } else if (r == Result::kDiscard) {
    Consume(1);
    ++discarded_;
  }
  return r;
}

void CRequestFramer::Skip(size_t n) { Consume(std::min(n, Buffered())); }

void CRequestFramer::Reset() {
  buffer_.clear();
  start_ = 0;
}

void CRequestFramer::Consume(size_t n) {
  start_ += n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

}  // namespace tevo::sim
