/*
 * Draws a one-line byte counter on standard error while the caller's thread is blocked in a long
 * call. The constructor starts a helper thread that samples the byte callback and redraws every
 * 200 ms until done_ is set. Finish sets done_ under the lock, wakes and joins the helper, then
 * draws the final line with a newline. The destructor calls Finish(-1), so a line still running
 * ends without figures, and a second Finish returns at once.
 */
#include "ProgressLine.h"

#include <cstdio>

namespace vrcctl {

CProgressLine::CProgressLine(std::string what, std::function<int64_t()> bytes, int64_t total, bool draw)
    : what_(std::move(what)), bytes_(std::move(bytes)), total_(total), draw_(draw), start_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; })) {
      // The lock is dropped while the callback runs and the line is drawn, so Finish never waits
      // at the mutex behind a slow callback.
      lock.unlock();
      Draw(bytes_ ? bytes_() : -1, false);
      lock.lock();
    }
  });
}

CProgressLine::~CProgressLine() { Finish(-1); }

void CProgressLine::Finish(int64_t finalBytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
  Draw(finalBytes, true);
}

void CProgressLine::Draw(int64_t bytes, bool last) {
  if (!draw_) return;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char line[160];
  if (bytes >= 0) {
    // The rate is bytes per second over 1024, e.g. 51200 bytes after 2.0 s gives 25.0 KiB/s; at
    // zero elapsed time it shows 0.
    const double rate = s > 0 ? double(bytes) / s / 1024.0 : 0;
    if (total_ > 0) {
      std::snprintf(line, sizeof line, "%s: %lld of %lld bytes, %.1f KiB/s, %.1f s", what_.c_str(),
                    static_cast<long long>(bytes), static_cast<long long>(total_), rate, s);
    } else {
      std::snprintf(line, sizeof line, "%s: %lld bytes, %.1f KiB/s, %.1f s", what_.c_str(),
                    static_cast<long long>(bytes), rate, s);
    }
  } else if (total_ > 0) {
    std::snprintf(line, sizeof line, "%s: %lld bytes in progress, %.1f s", what_.c_str(),
                  static_cast<long long>(total_), s);
  } else {
    std::snprintf(line, sizeof line, "%s: %.1f s", what_.c_str(), s);
  }
  std::fprintf(stderr, "\r%-78s%s", line, last ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace vrcctl
