#include "server/service/ReplySender.h"

#include "platform/WindowBus.h"

namespace tevo {

int CReplySender::Send(msg::RequestRecord& record) const {
  const WindowHandle client = CWindowBus::FindWindow(clientTitle_);
  if (!client) return -1;
  // No time-out: the sender waits until the client's thread takes the reply,
  // as the library's wait loop always does while a call is running.
  const int rc = CWindowBus::SendCopyData(client, record.code, record.data, record.length);
  if (rc != BUS_OK) return -1;
  record.code = 0;
  return 0;
}

}  // namespace tevo
