/*
 * Dispatches one server record by its code. Status pushes and progress pushes go to their targets,
 * and a status-length record sets L. Any other code is split into a payload and an L-byte status
 * trailer, and the payload is copied into the context's reply buffer.
 */
#include "client/ReplyHandler.h"

#include <algorithm>
#include <cstring>

namespace tevo::client {

namespace {

int32_t ReadI32(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
               (uint32_t(p[3]) << 24);
  return static_cast<int32_t>(v);
}

}  // namespace

void HandleReply(ClientContext& context, CStatusArea& status, uint32_t code, const uint8_t* data,
                 size_t length, CTransferProgress* progress) {
  if (data == nullptr) length = 0;

  if (code == msg::PUSH_STATUS) {
    status.Overwrite(data, length);
    return;
  }
  if (code == msg::PUSH_PROGRESS) {
    if (progress) progress->TakePush(data, length);
    return;
  }
  if (code == msg::REPLY_STATUS_LEN) {
    if (length >= 4) status.SetStatusLength(ReadI32(data));
    return;
  }

  const int32_t statusLength = status.StatusLength();
  if (statusLength < 0) return;  // no usable split: the record is not a reply

  const size_t trailer = static_cast<size_t>(statusLength);
  size_t payload = length;
  // With L = 8 and 20 bytes of data, bytes 12..19 overwrite the status area and the first 12 bytes
  // are the payload.
  if (length >= trailer) {
    payload = length - trailer;
    status.Overwrite(data + payload, trailer);
  }
  // else: shorter than the announced trailer, so no status in it; all payload.

  const size_t kept = std::min(payload, sizeof context.reply);
  if (kept > 0) std::memcpy(context.reply, data, kept);
  context.replyCode = code;
  context.replyLength = static_cast<int32_t>(kept);
  context.replyArrived = 1;
}

}  // namespace tevo::client
