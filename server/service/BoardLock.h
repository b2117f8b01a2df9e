#pragma once
// BoardLock: an auto-reset event, created signalled. Taking it (Wait) means
// exclusive use of the board and the link until Set. The worker holds it
// across a whole request, reply send included; window-thread handlers that
// drive the controller directly take it around each call.
//
// Unlike a mutex it may be set by a thread other than the one that took it.

#include <condition_variable>
#include <mutex>

namespace tevo {

class CBoardLock {
 public:
  explicit CBoardLock(bool signalled = true) : signalled_(signalled) {}

  // Waits without time-out until the event is signalled, and resets it.
  void Wait();
  // Takes the event only if it is signalled now.
  bool TryWait();
  // Signals the event, waking one waiter.
  void Set();

  // Holds the lock for a scope.
  class Guard {
   public:
    explicit Guard(CBoardLock& lock) : lock_(lock) { lock_.Wait(); }
    ~Guard() { lock_.Set(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CBoardLock& lock_;
  };

 private:
  std::mutex mutex_;  // guards signalled_
  std::condition_variable cv_;
  bool signalled_;
};

}  // namespace tevo
