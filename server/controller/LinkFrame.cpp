#include "server/controller/LinkFrame.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/WindowBus.h"

namespace tevo {
namespace {

// Longest single sleep inside an exchange: a window thread running an
// exchange still handles its messages at least this often.
constexpr int kWaitSliceMs = 10;

uint8_t Checksum(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(-sum);
}

// Delivers at most one message of the calling thread's own queue.
void PumpOneMessage() {
  BusMessage message;
  if (CWindowBus::PeekMessage(&message)) CWindowBus::DispatchMessage(message);
}

}  // namespace

CLinkFrame::CLinkFrame(CLinkChannel& channel, CStatusBlock& status) : channel_(channel), status_(status) {}

void CLinkFrame::SetLinkLostNotifier(std::function<void(uint32_t)> notifier) { linkLost_ = std::move(notifier); }

void CLinkFrame::SetStatusAcceptedHook(std::function<void()> hook) { statusAccepted_ = std::move(hook); }

int64_t CLinkFrame::NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int CLinkFrame::BuildFrame(int32_t n, const uint8_t* payload, uint8_t cls) {
  n = std::clamp(n, 0, kMaxPayload);
  send_.fill(0);
  const uint32_t length = static_cast<uint32_t>(n);
  send_[0] = static_cast<uint8_t>(length >> 24);
  send_[1] = static_cast<uint8_t>(length >> 16);
  send_[2] = static_cast<uint8_t>(length >> 8);
  send_[3] = static_cast<uint8_t>(length);
  send_[4] = 1;
  send_[5] = cls;
  if (n > 0 && payload) std::memcpy(send_.data() + 6, payload, length);
  send_[6 + length] = Checksum(send_.data(), 6 + length);
  frameLength_ = n + kFrameOverhead;
  return 0;
}

void CLinkFrame::LinkLost() {
  channel_.MarkNoLink();
  if (linkLost_) linkLost_(channel_.Target());
  sendLength_ = 0;
  sendPointer_ = nullptr;
}

void CLinkFrame::WaitBriefly(int64_t startSecond) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  const auto deadline = steady_clock::time_point(seconds(startSecond + kTimeoutSeconds));
  const auto left = duration_cast<milliseconds>(deadline - now).count() + 1;
  channel_.WaitForData(static_cast<int>(std::clamp<int64_t>(left, 1, kWaitSliceMs)));
}

int CLinkFrame::Receive(uint8_t* buffer) {
  if (leftoverLength_ > 0) {
    const int n = leftoverLength_;
    std::memcpy(buffer, leftover_.data(), static_cast<size_t>(n));
    leftoverLength_ = 0;
    return n;
  }
  return channel_.Receive(buffer);
}

bool CLinkFrame::AcceptOneReception() {
  const int got = channel_.Receive(receive_.data());
  if (got <= 0 || got > CLinkChannel::kReceiveCapacity) return false;
  AcceptedReply reply;
  if (CReplyAcceptor::Check(receive_.data(), static_cast<size_t>(got), &reply) != ReplyVerdict::kAccepted)
    return false;
  status_.Refresh(reply.status, reply.statusLength);
  if (statusAccepted_) statusAccepted_();
  replyFlag_ = reply.flag;
  replyLength_ = reply.payloadLength;
  // Keep what came behind the reply (its declared status included) for the
  // next raw reception instead of losing it.
  const size_t used = reply.status ? static_cast<size_t>(reply.status - receive_.data()) + reply.statusLength
                                   : static_cast<size_t>(got);
  if (static_cast<size_t>(got) > used) {
    leftoverLength_ = got - static_cast<int>(used);
    std::memcpy(leftover_.data(), receive_.data() + used, static_cast<size_t>(leftoverLength_));
  }
  if (reply.flag == 0) CReplyAcceptor::MovePayloadToFront(receive_.data(), reply.payloadLength);
  return true;
}

int CLinkFrame::Exchange() {
  sendPointer_ = send_.data();
  sendLength_ = frameLength_;
  leftoverLength_ = 0;  // bytes of an earlier answer never count for this one
  if (channel_.State() == kErrNoLink) return -1;
  const int64_t start = NowSeconds();
  if (channel_.Send(send_.data(), frameLength_) != 0) {
    LinkLost();
    return -1;
  }
  for (;;) {
    if (NowSeconds() - start >= kTimeoutSeconds) {
      LinkLost();
      return -1;
    }
    WaitBriefly(start);
    if (AcceptOneReception()) return 0;
    PumpOneMessage();
  }
}

int CLinkFrame::SendCommand(int32_t n, const uint8_t* payload) {
  BuildFrame(std::clamp(n, 0, kMaxPayload), payload, kClassGeneral);
  if (Exchange() != 0) return -4;
  return TakeReplyFlag() != 0 ? -1 : 1;
}

int8_t CLinkFrame::TakeReplyFlag() {
  const int8_t flag = replyFlag_;
  replyFlag_ = 0;
  return flag;
}

int CLinkFrame::SendChunkAwaitAck(int32_t length, const uint8_t* bytes) {
  sendPointer_ = bytes;
  sendLength_ = length;
  if (channel_.State() == kErrNoLink) return -1;
  // A send that failed is a lost link at once: no answer can come for it.
  if (channel_.Send(bytes, length) != 0) {
    LinkLost();
    return -1;
  }
  const int64_t start = NowSeconds();
  for (;;) {
    // Whatever arrives is the acknowledgement; it is not examined.
    if (Receive(receive_.data()) > 0) return 1;
    if (NowSeconds() - start >= kTimeoutSeconds) {
      LinkLost();
      return -1;
    }
    WaitBriefly(start);
  }
}

int CLinkFrame::ReceiveCount(int32_t count, uint8_t* buffer) {
  if (channel_.State() == kErrNoLink) return -1;
  int32_t total = 0;
  bool timedOut = false;
  const int64_t start = NowSeconds();
  while (total < count) {
    const int got = Receive(buffer + total);
    if (got > 0) {
      total += got;
      continue;
    }
    if (NowSeconds() - start >= kTimeoutSeconds) {
      timedOut = true;
      break;
    }
    WaitBriefly(start);
  }
  // The controller waits for this byte before its next block, also after a
  // time-out.
  channel_.SendByte(kAckByte);
  if (timedOut) {
    LinkLost();
    return -1;
  }
  return 1;
}

}  // namespace tevo
