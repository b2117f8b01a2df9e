#pragma once
// The reply handler: what the library does with one record the server sends
// to its reply window. Pure over its arguments so it can be tested and fuzzed
// without a window.
//
//  PUSH_STATUS       the data overwrites the start of the status area
//                    (at most the area's 4048 bytes).
//  REPLY_STATUS_LEN  L = the i32 at the start of the data; ignored when the
//                    data is shorter than 4 bytes.
//  PUSH_PROGRESS     the transfer's percentage goes to `progress` (when
//                    given); never a reply, whatever its length.
//  any other code    (only while L >= 0) a reply: the last L bytes are the
//                    status trailer and go to the status area, the bytes in
//                    front of them are the payload (kept up to the 1024-byte
//                    reply buffer). A reply shorter than L carries no trailer:
//                    the status area is left alone and the whole data is
//                    payload. The reply code is stored and reply arrived set.
//
// Reads at most `length` bytes from `data` (which may be null when length is
// 0) and never writes past the reply buffer or the status area.

#include <cstddef>
#include <cstdint>

#include "client/ClientContext.h"
#include "client/StatusArea.h"
#include "client/TransferProgress.h"

namespace tevo::client {

void HandleReply(ClientContext& context, CStatusArea& status, uint32_t code, const uint8_t* data,
                 size_t length, CTransferProgress* progress = nullptr);

}  // namespace tevo::client
