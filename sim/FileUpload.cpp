/*
 * Keeps the whole file and an offset into it. Start rewinds the offset, and NextBlock cuts the
 * next piece and then refuses to cut another until Acknowledge clears the wait.
 */
#include "sim/FileUpload.h"

#include <algorithm>
#include <utility>

namespace tevo::sim {

void CFileUpload::Select(std::vector<uint8_t> data) {
  Reset();
  data_ = std::move(data);
  selected_ = true;
}

bool CFileUpload::Start() {
  if (!selected_) return false;
  selected_ = false;
  running_ = true;
  awaiting_ = false;
  offset_ = 0;
  blocksSent_ = 0;
  return true;
}

std::vector<uint8_t> CFileUpload::NextBlock() {
  if (!running_ || awaiting_) return {};
  // A 1300-byte file goes out as 512, 512 and 276 bytes. With a block limit of 2, the third call
  // stops here instead.
  if (offset_ >= data_.size() || (blockLimit_ >= 0 && blocksSent_ >= blockLimit_)) {
    running_ = offset_ < data_.size();  // a stalled upload stays, sending nothing more
    return {};
  }
  const size_t n = std::min(kBlockSize, data_.size() - offset_);
  std::vector<uint8_t> block(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                             data_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
  offset_ += n;
  ++blocksSent_;
  awaiting_ = true;
  return block;
}

void CFileUpload::Reset() {
  data_.clear();
  selected_ = false;
  running_ = false;
  awaiting_ = false;
  offset_ = 0;
  blocksSent_ = 0;
}

}  // namespace tevo::sim
