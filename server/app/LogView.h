#pragma once
// The window's log view: the last eight lines, oldest first. Appending to a
// full view drops the oldest line. The view's text is its lines joined with
// nothing between; each line brings its own "\r\n".
//
// Thread rules: one thread (the window thread).

#include <array>
#include <string>

namespace tevo {

class CLogView {
 public:
  static constexpr int kShownLines = 8;

  // Appends one line and returns the new text of the view.
  const std::string& Append(const std::string& line);
  const std::string& Text() const { return text_; }
  int Count() const { return count_; }
  const std::string& Line(int index) const { return lines_[static_cast<size_t>(index)]; }

 private:
  std::array<std::string, kShownLines> lines_;
  int count_ = 0;
  std::string text_;
};

}  // namespace tevo
