/*
 * Holds the library's single process state: CreateWindow publishes the reply window once, Reset
 * restores the load-time values, and ProcessState returns one heap instance.
 */
#include "client/ProcessState.h"

namespace tevo::client {

bool CProcessState::CreateWindow() {
  if (Window() != nullptr) return true;
  std::unique_ptr<CDllWnd> wnd = CDllWnd::Create(status_, nullptr, &progress_);
  if (!wnd) return false;
  // The release store pairs with the acquire load in Window(), so other threads see a fully built
  // window.
  window_.store(wnd.release(), std::memory_order_release);
  return true;
}

void CProcessState::Reset() {
  delete window_.exchange(nullptr, std::memory_order_acq_rel);
  status_.Clear();
  progress_.Clear();
  executeModeBeforeInit_.store(0);
  busy_.store(0, std::memory_order_release);
}

CProcessState& ProcessState() {
  static CProcessState* state = new CProcessState();
  return *state;
}

void ResetProcessStateForTest() { ProcessState().Reset(); }

}  // namespace tevo::client
