#include "server/app/LogView.h"

#include <utility>

namespace tevo {

const std::string& CLogView::Append(const std::string& line) {
  // More than seven lines: shift them one place towards the front, keeping
  // the newest seven, so the new line makes eight.
  if (count_ > kShownLines - 1) {
    for (int i = 1; i < count_; ++i) lines_[static_cast<size_t>(i - 1)] = std::move(lines_[static_cast<size_t>(i)]);
    count_ = kShownLines - 1;
  }
  lines_[static_cast<size_t>(count_)] = line;
  ++count_;
  text_.clear();
  for (int i = 0; i < count_; ++i) text_ += lines_[static_cast<size_t>(i)];
  return text_;
}

}  // namespace tevo
