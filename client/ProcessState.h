#pragma once
// The library's process-wide state: the reply window (made by the first
// InitBoard and kept for the life of the process), the busy flag that lets one
// export run at a time, the status area with its length L, and the execute
// mode given before there was a reply window.
//
// Not part of the installed interface.

#include <atomic>

#include "client/DllWnd.h"
#include "client/StatusArea.h"
#include "client/TransferProgress.h"

namespace tevo::client {

class CProcessState {
 public:
  // Takes the busy flag. False when another export holds it.
  bool TryBeginCall() { return busy_.exchange(1, std::memory_order_acquire) == 0; }
  void EndCall() { busy_.store(0, std::memory_order_release); }
  bool Busy() const { return busy_.load(std::memory_order_acquire) != 0; }

  // The reply window, or null before the first InitBoard.
  CDllWnd* Window() const { return window_.load(std::memory_order_acquire); }
  // Makes the reply window on the calling thread. Call while holding busy.
  // False when it cannot be made.
  bool CreateWindow();

  CStatusArea& Status() { return status_; }
  // The transfer percentage for GetTransferProgress.
  CTransferProgress& Progress() { return progress_; }

  // SetCmdExecuteMode's value while there is no reply window yet.
  std::atomic<int32_t>& ExecuteModeBeforeInit() { return executeModeBeforeInit_; }

  // Back to the state at load: destroys the reply window (call on its
  // owning thread), zeroes the status area and L, forgets the transfer
  // percentage, clears busy.
  void Reset();

 private:
  std::atomic<int> busy_{0};
  std::atomic<CDllWnd*> window_{nullptr};
  CStatusArea status_;
  CTransferProgress progress_;
  std::atomic<int32_t> executeModeBeforeInit_{0};
};

// The one instance. Never destroyed: the reply window is not torn down at
// unload (its address is removed by the bus once the process is gone).
CProcessState& ProcessState();

// For tests: returns the library to its state at load (see Reset). Call on the
// thread that made the reply window, with no export in progress.
void ResetProcessStateForTest();

}  // namespace tevo::client
