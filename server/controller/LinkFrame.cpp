#include "server/controller/LinkFrame.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/WindowBus.h"
#include "server/transport/LanMessage.h"

namespace tevo {
namespace {

using std::chrono::milliseconds;

// Longest single sleep inside an exchange: a window thread running an
// exchange still handles its messages at least this often.
constexpr int kWaitSliceMs = 10;
// Receptions a drop of stale bytes takes at most: a controller that keeps
// sending cannot hold the link here.
constexpr int kMaxStaleReceptions = 64;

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

CLinkFrame::CLinkFrame(CLinkChannel& channel, CStatusBlock& status, ILinkClock& clock)
    : channel_(channel), status_(status), clock_(clock) {}

void CLinkFrame::SetLinkLostNotifier(std::function<void(uint32_t)> notifier) { linkLost_ = std::move(notifier); }

void CLinkFrame::SetStatusAcceptedHook(std::function<void()> hook) { statusAccepted_ = std::move(hook); }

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
  behindLength_ = 0;
  assembler_.Reset();
}

void CLinkFrame::WaitBriefly(TimePoint deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - clock_.Now()).count();
  channel_.WaitForData(static_cast<int>(std::clamp<int64_t>(left, 1, kWaitSliceMs)));
}

void CLinkFrame::DropStale() {
  behindLength_ = 0;
  assembler_.Reset();
  for (int i = 0; i < kMaxStaleReceptions; ++i) {
    if (channel_.Receive(piece_.data(), static_cast<int>(piece_.size())) <= 0) break;
  }
}

void CLinkFrame::TakeReply(const AcceptedReply& reply) {
  status_.Refresh(reply.status, reply.statusLength);
  if (statusAccepted_) statusAccepted_();
  replyFlag_ = reply.flag;
  replyLength_ = reply.payloadLength;
  if (reply.flag == 0) CReplyAssembler::MovePayloadToFront(receive_.data(), reply.payloadLength);
}

bool CLinkFrame::ReceiveReply() {
  for (;;) {
    const int got = channel_.Receive(piece_.data(), static_cast<int>(piece_.size()));
    if (got <= 0) return false;
    size_t used = 0;
    if (assembler_.Feed(piece_.data(), static_cast<size_t>(got), &used) != ReplyVerdict::kAccepted) {
      continue;  // not complete yet, or refused with the rest of its reception
    }
    // What came behind the reply: upload data may start right there.
    behindLength_ = got - static_cast<int>(used);
    std::memcpy(behind_.data(), piece_.data() + used, static_cast<size_t>(behindLength_));
    rawFollowsReply_ = true;
    TakeReply(assembler_.Reply());
    return true;
  }
}

bool CLinkFrame::SkipLeadingMarks(uint8_t* buffer, int32_t* total) {
  const size_t marks = CLanMessage::KeepAlivePrefix(buffer, static_cast<size_t>(*total));
  if (marks > 0) {
    std::memmove(buffer, buffer + marks, static_cast<size_t>(*total) - marks);
    *total -= static_cast<int32_t>(marks);
  }
  // Fewer bytes than a mark, all of them a mark's start: wait for the rest.
  const size_t have = static_cast<size_t>(*total);
  return have < sizeof CLanMessage::kKeepAlive && std::memcmp(buffer, CLanMessage::kKeepAlive, have) == 0;
}

int CLinkFrame::Exchange() {
  sendPointer_ = send_.data();
  sendLength_ = frameLength_;
  behindLength_ = 0;
  rawFollowsReply_ = false;
  if (channel_.State() == kErrNoLink) return -1;
  DropStale();
  const TimePoint deadline = clock_.Now() + kTimeout;
  if (channel_.Send(send_.data(), frameLength_) != 0) {
    LinkLost();
    return -1;
  }
  for (;;) {
    if (ReceiveReply()) return 0;
    if (clock_.Now() >= deadline) {
      LinkLost();
      return -1;
    }
    WaitBriefly(deadline);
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
  behindLength_ = 0;
  rawFollowsReply_ = false;
  if (channel_.State() == kErrNoLink) return -1;
  DropStale();
  // A send that failed is a lost link at once: no answer can come for it.
  if (channel_.Send(bytes, length) != 0) {
    LinkLost();
    return -1;
  }
  const TimePoint deadline = clock_.Now() + kTimeout;
  bool arrived = false;  // part of an answer is here
  TimePoint lastArrival{};
  for (;;) {
    const int got = channel_.Receive(piece_.data(), static_cast<int>(piece_.size()));
    if (got > 0) {
      // The answer's content is not examined, but a reply frame is taken
      // whole, so that none of it is left to pass for the next chunk's
      // answer; what is not a reply frame counts as it is. Keep-alive marks
      // are no answer.
      size_t used = 0;
      const ReplyVerdict verdict = assembler_.Feed(piece_.data(), static_cast<size_t>(got), &used);
      if (verdict != ReplyVerdict::kNeedMore) {
        assembler_.Reset();
        return 1;
      }
      if (assembler_.Held() > 0) {
        arrived = true;
        lastArrival = clock_.Now();
      }
      continue;
    }
    const TimePoint now = clock_.Now();
    if (arrived && (now - lastArrival >= kAckQuiet || now >= deadline)) {
      assembler_.Reset();
      return 1;
    }
    if (now >= deadline) {
      LinkLost();
      return -1;
    }
    WaitBriefly(arrived ? std::min(deadline, lastArrival + kAckQuiet) : deadline);
  }
}

int CLinkFrame::ReceiveCount(int32_t count, uint8_t* buffer) {
  // Raw data right behind a reply may have keep-alive marks in front of it:
  // they are taken off, also when a mark came cut in two.
  bool skipMarks = std::exchange(rawFollowsReply_, false);
  if (channel_.State() == kErrNoLink) return -1;
  int32_t total = 0;
  // Data the controller sent right behind its reply comes first.
  if (behindLength_ > 0) {
    std::memcpy(buffer, behind_.data(), static_cast<size_t>(behindLength_));
    total = behindLength_;
    behindLength_ = 0;
  }
  bool timedOut = false;
  const TimePoint deadline = clock_.Now() + kTimeout;
  TimePoint lastArrival = clock_.Now();
  for (;;) {
    if (skipMarks) skipMarks = SkipLeadingMarks(buffer, &total);
    const bool enough = total >= count;
    const TimePoint now = clock_.Now();
    // Enough bytes, unless they may be the start of a keep-alive whose rest
    // is on its way: that is given a moment before they count as data.
    if (enough && (!skipMarks || now - lastArrival >= kAckQuiet)) break;
    // Never more than the caller's count + 1400 bytes in all.
    const int room = std::min(CLinkChannel::kReceiveCapacity, count + CLinkChannel::kReceiveCapacity - total);
    const int got = channel_.Receive(buffer + total, room);
    if (got > 0) {
      total += got;
      lastArrival = clock_.Now();
      continue;
    }
    if (now >= deadline) {
      timedOut = !enough;
      break;
    }
    WaitBriefly(enough ? std::min(deadline, lastArrival + kAckQuiet) : deadline);
  }
  // Bytes beyond `count` are not used: nothing of the next block can be
  // there before the controller has this byte, so what is left is dropped.
  DropStale();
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
