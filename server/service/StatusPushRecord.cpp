#include "server/service/StatusPushRecord.h"

#include "server/service/ReplySender.h"
#include "server/controller/StatusBlock.h"

namespace tevo {

int CStatusPushRecord::PushValid(CStatusBlock& status, const CReplySender& sender) {
  lastPushValid_.store(1);
  status.SetValid(true);
  return Send(status, sender);
}

int CStatusPushRecord::PushStaleOnce(CStatusBlock& status, const CReplySender& sender) {
  if (lastPushValid_.load() != 1) return 1;
  lastPushValid_.store(0);
  status.SetValid(false);
  return Send(status, sender);
}

int CStatusPushRecord::Send(const CStatusBlock& status, const CReplySender& sender) {
  // The push carries a copy taken now, so the block may change during the send.
  status.CopyTo(bytes_.data());
  record_.code = msg::PUSH_STATUS;
  record_.length = msg::kStatusBlockSize;
  record_.data = bytes_.data();
  return sender.Send(record_, timeoutMs_, cancel_);
}

}  // namespace tevo
