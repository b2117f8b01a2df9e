#pragma once
// A progress line on standard error while a long call runs on this thread:
// bytes so far (from a callback, when they can be seen), rate and elapsed
// time, redrawn five times a second by a helper thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vrcctl {

class CProgressLine {
 public:
  // `bytes` tells how many bytes are done (-1: not known); `total` the whole
  // (0: not known); nothing is drawn unless `draw`.
  CProgressLine(std::string what, std::function<int64_t()> bytes, int64_t total, bool draw = true);
  ~CProgressLine();  // Finish()
  // Stops the line and prints the final figures with `finalBytes` done.
  void Finish(int64_t finalBytes);

 private:
  void Draw(int64_t bytes, bool last);

  std::string what_;
  std::function<int64_t()> bytes_;
  int64_t total_;
  bool draw_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;  // guards done_
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace vrcctl
