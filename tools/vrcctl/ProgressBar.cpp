/*
 * Redraws a one-line progress bar on standard error every 200 ms from a background thread that
 * polls the percent callback. Finish, or the destructor, stops that thread and draws the final
 * line with a newline. Later calls to Finish return the stored last percent without drawing again.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace vrcctl {

CProgressBar::CProgressBar(std::string what, std::function<int()> percent, bool draw)
    : what_(std::move(what)), percent_(std::move(percent)), draw_(draw), start_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes the wait end at once when Finish sets done_. The lock is released while
    // percent_ runs and the bar is drawn, so Finish is not held up.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; })) {
      lock.unlock();
      Draw(percent_(), false);
      lock.lock();
    }
  });
}

CProgressBar::~CProgressBar() { Finish(); }

int CProgressBar::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return final_;
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // This is read after join, so the final draw cannot interleave with one from the thread.
  const int last = percent_();
  Draw(last, true);
  std::lock_guard<std::mutex> lock(mutex_);
  final_ = last;
  return last;
}

std::string CProgressBar::Render(const std::string& what, int percent, double seconds, int width) {
  const int p = std::clamp(percent, 0, 100);
  // Example with width 40: 45% gives 18 '#' and 22 '-'. A negative percent clamps to 0 filled and
  // shows --%.
  const int filled = p * width / 100;
  std::string bar = what + " [" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-') + "]";
  char tail[48];
  if (percent < 0) {
    std::snprintf(tail, sizeof tail, "   --%%  %.1f s", seconds);
  } else {
    std::snprintf(tail, sizeof tail, " %3d%%  %.1f s", p, seconds);
  }
  return bar + tail;
}

void CProgressBar::Draw(int percent, bool last) {
  if (!draw_) return;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // \r returns to the start of the line, and %-78s pads with spaces so that a longer earlier line
  // is overwritten.
  std::fprintf(stderr, "\r%-78s%s", Render(what_, percent, s).c_str(), last ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace vrcctl
