#pragma once
// Stop requests from outside the program (interrupt and terminate signals),
// turned into a call on an ordinary thread so the program can end cleanly.

#include <functional>
#include <memory>

namespace tevo {

// Active while it exists; destroying it restores the previous handling.
class CSignalWatch {
 public:
  virtual ~CSignalWatch() = default;
};

class CSignals {
 public:
  // From now on an interrupt (Ctrl+C) or terminate request no longer ends the
  // process: `onStop` is called on a watcher thread of this module, once per
  // request. One watch at a time: null while another is active or when the OS
  // refuses. `onStop` must not destroy the watch.
  static std::unique_ptr<CSignalWatch> WatchStopRequests(std::function<void()> onStop);
};

}  // namespace tevo
