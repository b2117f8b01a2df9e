#include "client/Exchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"

namespace tevo::client {

namespace {

int64_t WholeSeconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Milliseconds until the whole-second clock ticks over, at least 1.
int MillisecondsToNextSecond(std::chrono::steady_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return static_cast<int>(1000 - ms % 1000);
}

int32_t ReplyI32(const ClientContext& context) {
  uint32_t v = uint32_t(context.reply[0]) | (uint32_t(context.reply[1]) << 8) |
               (uint32_t(context.reply[2]) << 16) | (uint32_t(context.reply[3]) << 24);
  return static_cast<int32_t>(v);
}

}  // namespace

CExchange::CExchange() {
  acquired_ = ProcessState().TryBeginCall();
  if (acquired_) window_ = ProcessState().Window();
}

CExchange::~CExchange() {
  if (acquired_) ProcessState().EndCall();
}

int CExchange::SendRecord(CDllWnd& window, CStatusArea& status, const msg::RequestRecord& record,
                          WindowHandle* sentTo) {
  ClientContext& context = window.Context();
  const WindowHandle server = CWindowBus::FindWindow(msg::kServerWindowTitle);
  if (sentTo) *sentTo = server;
  if (server.IsNull()) {
    context.lastStatus = msg::ERR_NO_SERVER;
    return RESULT_NO_SERVER;
  }
  // The late answer of a request whose wait timed out may be waiting here:
  // it is taken now, so that it does not pass for this request's answer.
  BusMessage pending;
  if (CWindowBus::PeekMessage(&pending)) CWindowBus::DispatchMessage(pending);
  context.replyArrived = 0;
  context.lastStatus = 0;
  const int sent = CWindowBus::SendCopyData(server, record.code, record.data, record.length);
  if (sent != BUS_OK) {
    // The window went away or refused the record: the same as no server.
    context.lastStatus = msg::ERR_NO_SERVER;
    return RESULT_NO_SERVER;
  }
  status.MarkRequestSent();
  return RESULT_OK;
}

int CExchange::Send(uint32_t code, uint32_t length, bool withData) {
  ClientContext& context = window_->Context();
  context.outgoing.code = code;
  context.outgoing.length = length;
  context.outgoing.data = withData ? context.request : nullptr;
  return SendRecord(*window_, ProcessState().Status(), context.outgoing, &server_);
}

CExchange::WaitEnd CExchange::PumpUntilReply(bool timed) {
  ClientContext& context = window_->Context();
  using Clock = std::chrono::steady_clock;
  const int64_t t0 = WholeSeconds(Clock::now());
  int64_t lastLook = t0;
  for (;;) {
    if (context.replyArrived != 0) return WaitEnd::kReply;
    const Clock::time_point now = Clock::now();
    const int64_t second = WholeSeconds(now);
    if (timed && second - t0 > kReplyTimeoutSeconds) return WaitEnd::kTimeOut;
    if (!timed && second != lastLook) {
      // A wait without time-out ends when nobody is left to answer: the
      // window that took the request is gone (a server started since has
      // not got the request and will not answer it).
      lastLook = second;
      if (!CWindowBus::IsWindow(server_)) {
        // A reply sent just before the window went is still taken.
        BusMessage message;
        while (CWindowBus::PeekMessage(&message)) CWindowBus::DispatchMessage(message);
        return context.replyArrived != 0 ? WaitEnd::kReply : WaitEnd::kServerGone;
      }
    }

    // Handles sent messages (the reply among them), then one posted message,
    // which goes to its window's handler so the caller's windows keep working.
    BusMessage message;
    if (CWindowBus::PeekMessage(&message)) {
      CWindowBus::DispatchMessage(message);
      continue;
    }
    if (context.replyArrived != 0) return WaitEnd::kReply;
    // Nothing queued: sleep until something comes or the clock ticks over.
    CWindowBus::WaitMessage(MillisecondsToNextSecond(now));
  }
}

int CExchange::TimedWait(void* dst, int32_t maxLength, uint32_t* copied) {
  if (copied) *copied = 0;
  if (dst == nullptr || static_cast<uint32_t>(maxLength) > kReplyBufferSize) return RESULT_REFUSED;
  ClientContext& context = window_->Context();
  if (PumpUntilReply(true) != WaitEnd::kReply) {
    context.lastStatus = msg::ERR_REPLY_TIMEOUT;
    return RESULT_TIMEOUT;
  }
  context.replyArrived = 0;
  switch (context.replyCode) {
    case msg::REPLY_OK: {
      const uint32_t n = std::min(static_cast<uint32_t>(context.replyLength),
                                  static_cast<uint32_t>(maxLength));
      if (n > 0) std::memcpy(dst, context.reply, n);
      if (copied) *copied = n;
      return RESULT_OK;
    }
    case msg::REPLY_ERROR:
      context.lastStatus = static_cast<uint32_t>(ReplyI32(context));
      return RESULT_SERVER_ERROR;
    default:  // REPLY_FAIL and codes not known
      return RESULT_FAIL;
  }
}

int CExchange::UntimedWait(void* dst) {
  if (dst == nullptr) return RESULT_REFUSED;
  ClientContext& context = window_->Context();
  if (PumpUntilReply(false) == WaitEnd::kServerGone) {
    context.lastStatus = msg::ERR_NO_SERVER;
    return RESULT_NO_SERVER;
  }
  context.replyArrived = 0;
  switch (context.replyCode) {
    case msg::REPLY_OK:
      return RESULT_OK;
    case msg::REPLY_ERROR: {
      const int32_t error = ReplyI32(context);
      context.lastStatus = static_cast<uint32_t>(error);
      return error;
    }
    default:
      return RESULT_FAIL;
  }
}

}  // namespace tevo::client
