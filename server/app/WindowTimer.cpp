/*
 * Posts the timer message only when no earlier tick is waiting: pending_ is set before posting and
 * cleared again on failure or by Acknowledge.
 */
#include "server/app/WindowTimer.h"

namespace tevo {

void CWindowTimer::Start(const WindowHandle& window, uint32_t message, uintptr_t id,
                         std::chrono::milliseconds period) {
  pending_.store(false);
  timer_.Start(period, [this, window, message, id] {
    if (pending_.exchange(true)) return;
    if (!CWindowBus::PostMessage(window, message, id, 0)) pending_.store(false);
  });
}

}  // namespace tevo
