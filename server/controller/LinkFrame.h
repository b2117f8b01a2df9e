#pragma once
// The link layer's frames and exchanges: builds request frames, sends them
// through the channel, waits for the controller's reply (4 s), assembles it
// from the pieces it arrives in, checks it, refreshes the status block from
// its trailer and hands the payload and the flag byte to the command set.
// Also sends raw chunks that an answer acknowledges, and receives counted raw
// data that it acknowledges with one 0x16 byte.
//
// Request frame: N (u32 big-endian, 0..1400), 1, class, N payload bytes,
// checksum (all N + 7 bytes sum to 0 mod 256).
//
// Bytes that arrive behind a reply in the same reception are kept for one
// use only: the raw data the controller starts right behind its reply to an
// upload start (ReceiveCount). They never count as a chunk's
// acknowledgement or as the next reply, and keep-alive marks among them are
// never data. Every exchange and every chunk starts with nothing kept and
// with the bytes already waiting in the transport dropped: they answer
// nothing that is about to be sent.
//
// Time-outs are measured on the clock the frame is given (the monotonic
// clock unless a test hands it another).
//
// Thread rules: one caller at a time, the one holding the board lock. Link
// loss is reported through the notifier, which must only post (never block).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "server/controller/LinkChannel.h"
#include "server/controller/ReplyAssembler.h"
#include "server/controller/StatusBlock.h"
#include "server/transport/LinkClock.h"

namespace tevo {

class CLinkFrame {
 public:
  static constexpr int32_t kMaxPayload = 1400;
  static constexpr int32_t kFrameOverhead = 7;
  static constexpr std::chrono::milliseconds kTimeout{4000};
  // A chunk's acknowledgement that stops short of a whole reply frame counts
  // once nothing more has come for this long; so do raw data bytes that may
  // be the start of a keep-alive mark.
  static constexpr std::chrono::milliseconds kAckQuiet{100};
  static constexpr uint8_t kClassGeneral = 16;
  static constexpr uint8_t kAckByte = 0x16;

  CLinkFrame(CLinkChannel& channel, CStatusBlock& status, ILinkClock& clock = CSteadyLinkClock::Instance());

  // Called with the link target each time the link is lost.
  void SetLinkLostNotifier(std::function<void(uint32_t target)> notifier);
  // Called each time a reply's status trailer was taken (sets the
  // last-push-valid flag of the status pushes).
  void SetStatusAcceptedHook(std::function<void()> hook);

  // Always 0. The frame is in the send buffer; the frame length is n + 7.
  // n must be 0..1400 (callers clamp); payload may be null when n is 0.
  int BuildFrame(int32_t n, const uint8_t* payload, uint8_t cls);
  // 0: an accepted reply is in the receive buffer; -1: no link, send failure
  // or time-out (the last two lose the link).
  int Exchange();
  // 1 done; -1 the controller refused (flag not 0); -4 the exchange failed.
  int SendCommand(int32_t n, const uint8_t* payload);
  // The receive buffer: the reply payload from byte 0 after an accepted reply
  // whose flag was 0.
  const uint8_t* ReplyPayload() const { return receive_.data(); }
  int32_t ReplyLength() const { return replyLength_; }
  // The flag of the last accepted reply; 0 afterwards.
  int8_t TakeReplyFlag();
  // 1 sent and acknowledged by a new answer; -1 no link, send failure or
  // time-out.
  int SendChunkAwaitAck(int32_t length, const uint8_t* bytes);
  // Receives until at least `count` bytes are in `buffer`, then sends 0x16.
  // `buffer` must hold count + 1400 bytes. 1 done; -1 no link or time-out.
  int ReceiveCount(int32_t count, uint8_t* buffer);

  const uint8_t* SendBuffer() const { return send_.data(); }
  int32_t FrameLength() const { return frameLength_; }
  CLinkChannel& Channel() { return channel_; }
  ILinkClock& Clock() { return clock_; }

 private:
  using TimePoint = ILinkClock::Clock::time_point;

  // Takes every reception that is there into the assembler; true once a
  // whole reply was accepted (its bytes behind it are kept).
  bool ReceiveReply();
  // Takes the accepted reply: status trailer, flag, payload to the front.
  void TakeReply(const AcceptedReply& reply);
  // Takes whole keep-alive marks off the front of the `*total` bytes at
  // `buffer`; true while those bytes may still be the start of one.
  static bool SkipLeadingMarks(uint8_t* buffer, int32_t* total);
  // Forgets the bytes kept behind the last reply and drops what already
  // waits in the transport.
  void DropStale();
  void LinkLost();
  // Waits for the transport until the deadline, in short slices so a window
  // thread keeps its messages moving.
  void WaitBriefly(TimePoint deadline);

  CLinkChannel& channel_;
  CStatusBlock& status_;
  ILinkClock& clock_;
  std::function<void(uint32_t)> linkLost_;
  std::function<void()> statusAccepted_;
  std::array<uint8_t, kMaxPayload + kFrameOverhead> send_{};
  // Replies are assembled here; the payload of an accepted one starts at 0.
  std::array<uint8_t, CLinkChannel::kReceiveCapacity> receive_{};
  CReplyAssembler assembler_{receive_.data(), receive_.size()};
  // One reception, before it is fed to the assembler.
  std::array<uint8_t, CLinkChannel::kReceiveCapacity> piece_{};
  int32_t frameLength_ = 0;
  int32_t replyLength_ = 0;
  int8_t replyFlag_ = 0;
  // Bytes that arrived behind the last accepted reply; for the raw data of
  // an upload only.
  std::array<uint8_t, CLinkChannel::kReceiveCapacity> behind_{};
  int behindLength_ = 0;
  // The last thing received was a reply: raw data that follows it starts
  // right behind it (keep-alive marks in front of it are no data).
  bool rawFollowsReply_ = false;
  // The exchange in progress (what a reconnect would send again).
  const uint8_t* sendPointer_ = nullptr;
  int32_t sendLength_ = 0;
};

}  // namespace tevo
