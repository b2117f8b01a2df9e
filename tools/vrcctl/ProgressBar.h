#pragma once
// A progress bar on standard error for a transfer that runs on this thread:
// a helper thread reads the transfer's percentage (GetTransferProgress, which
// may be called while the transfer's export waits) five times a second and
// redraws "what [#####-----]  50%  1.2 s".
//
// Thread rules: construct and Finish on the thread that runs the transfer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vrcctl {

class CProgressBar {
 public:
  // `percent` gives the figure (-1: none yet); `draw`: whether to draw
  // (standard error is a terminal and the output is not JSON).
  CProgressBar(std::string what, std::function<int()> percent, bool draw);
  ~CProgressBar();  // Finish()
  // Stops the helper, draws the last figure and ends the line. The figure.
  int Finish();

  // The line for `percent` after `seconds` (pure, for the drawing).
  static std::string Render(const std::string& what, int percent, double seconds, int width = 30);

 private:
  void Draw(int percent, bool last);

  std::string what_;
  std::function<int()> percent_;
  bool draw_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;  // guards done_ and final_
  std::condition_variable wake_;
  bool done_ = false;
  int final_ = -1;
  std::thread thread_;
};

}  // namespace vrcctl
