#include "server/service/RequestReceiver.h"

#include <cstdio>

#include "server/controller/ByteOrder.h"
#include "server/service/MessageFormat.h"
#include "server/service/ReplySender.h"
#include "server/service/RequestMailbox.h"
#include "server/controller/StatusBlock.h"

namespace tevo {

CRequestReceiver::CRequestReceiver(CRequestMailbox& mailbox, const CStatusBlock& status,
                                   const CReplySender& sender, LogSink log, uint32_t serverVersion)
    : mailbox_(mailbox), status_(status), sender_(sender), log_(std::move(log)),
      serverVersion_(serverVersion) {}

intptr_t CRequestReceiver::OnCopyData(const CopyDataRecord& request, const WindowHandle& self) {
  if (request.code == msg::CMD_GET_SERVER_VERSION) {
    AnswerVersion();
    return 0;
  }
  if (request.code == msg::REQ_HELLO) {
    AnswerHello();
    return 0;
  }
  if (request.length > msg::kMaxRequestPayload || (request.length > 0 && !request.data)) {
    if (log_) {
      char line[128];
      std::snprintf(line, sizeof line, "Request 0x%X refused: %u payload bytes (at most %u)\r\n",
                    static_cast<unsigned>(request.code), static_cast<unsigned>(request.length),
                    static_cast<unsigned>(msg::kMaxRequestPayload));
      log_(line);
    }
    return -1;
  }
  return mailbox_.Accept(request.code, request.data, request.length, self);
}

void CRequestReceiver::OnSlotFreed() { mailbox_.AdmitNext(); }

// The two direct answers are built in records of their own on this thread's
// stack rather than in the slot: the worker may be using the slot's code and
// length for a reply at this very moment, and a nested request handled while
// this thread is blocked in the send cannot disturb a reply being sent.
void CRequestReceiver::AnswerVersion() {
  uint8_t buffer[msg::kVersionReplySize];
  StoreU32(buffer, serverVersion_);
  status_.CopyTo(buffer + 4);
  msg::RequestRecord reply{msg::REPLY_OK, msg::kVersionReplySize, buffer};
  sender_.Send(reply, -1, cancel_);
  if (log_) log_("GetServer Version done\r\n");
}

void CRequestReceiver::AnswerHello() {
  uint8_t buffer[4];
  StoreI32(buffer, static_cast<int32_t>(msg::kStatusBlockSize));
  msg::RequestRecord reply{msg::REPLY_STATUS_LEN, 4, buffer};
  sender_.Send(reply, -1, cancel_);
}

}  // namespace tevo
