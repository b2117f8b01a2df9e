#include "server/service/ReplySender.h"

#include "platform/WindowBus.h"

namespace tevo {

int CReplySender::Send(msg::RequestRecord& record, int timeoutMs, const std::atomic<bool>* cancel) const {
  const WindowHandle client = CWindowBus::FindWindow(clientTitle_);
  if (!client) return -1;
  // The library takes the message while one of its calls runs; between calls
  // it waits for the next one, so only the caller's limits end the wait.
  const int rc = CWindowBus::SendCopyData(client, record.code, record.data, record.length, nullptr, timeoutMs, cancel);
  if (rc != BUS_OK) return -1;
  record.code = 0;
  return 0;
}

}  // namespace tevo
