#pragma once
// The link layer's frames and exchanges: builds request frames, sends them
// through the channel, waits for the controller's reply (4 s on the
// whole-second clock), checks it, refreshes the status block from its trailer
// and hands the payload and the flag byte to the command set. Also sends raw
// chunks that any answer acknowledges, and receives counted raw data that it
// acknowledges with one 0x16 byte.
//
// Request frame: N (u32 big-endian, 0..1400), 1, class, N payload bytes,
// checksum (all N + 7 bytes sum to 0 mod 256).
//
// Thread rules: one caller at a time, the one holding the board lock. Link
// loss is reported through the notifier, which must only post (never block).

#include <array>
#include <cstdint>
#include <functional>

#include "server/controller/LinkChannel.h"
#include "server/controller/ReplyAcceptor.h"
#include "server/controller/StatusBlock.h"

namespace tevo {

class CLinkFrame {
 public:
  static constexpr int32_t kMaxPayload = 1400;
  static constexpr int32_t kFrameOverhead = 7;
  static constexpr int kTimeoutSeconds = 4;
  static constexpr uint8_t kClassGeneral = 16;
  static constexpr uint8_t kAckByte = 0x16;

  CLinkFrame(CLinkChannel& channel, CStatusBlock& status);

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
  // 1 sent and acknowledged by any reception; -1 no link, send failure or
  // time-out.
  int SendChunkAwaitAck(int32_t length, const uint8_t* bytes);
  // Receives until at least `count` bytes are in `buffer`, then sends 0x16.
  // `buffer` must hold count + 1400 bytes. 1 done; -1 no link or time-out.
  int ReceiveCount(int32_t count, uint8_t* buffer);

  const uint8_t* SendBuffer() const { return send_.data(); }
  int32_t FrameLength() const { return frameLength_; }
  CLinkChannel& Channel() { return channel_; }

 private:
  // One reception through the channel; true when it was an accepted reply.
  bool AcceptOneReception();
  // One reception: bytes kept back from the last accepted reply's reception
  // first, else the channel's.
  int Receive(uint8_t* buffer);
  void LinkLost();
  // Waits for the transport up to the time left before the deadline second,
  // in short slices so a window thread keeps its messages moving.
  void WaitBriefly(int64_t startSecond);
  static int64_t NowSeconds();

  CLinkChannel& channel_;
  CStatusBlock& status_;
  std::function<void(uint32_t)> linkLost_;
  std::function<void()> statusAccepted_;
  std::array<uint8_t, kMaxPayload + kFrameOverhead> send_{};
  std::array<uint8_t, CLinkChannel::kReceiveCapacity> receive_{};
  int32_t frameLength_ = 0;
  int32_t replyLength_ = 0;
  int8_t replyFlag_ = 0;
  // Bytes that arrived behind an accepted reply in the same reception (a
  // controller that starts its upload data right after its reply). Handed to
  // the next raw reception; a new exchange drops them.
  std::array<uint8_t, CLinkChannel::kReceiveCapacity> leftover_{};
  int leftoverLength_ = 0;
  // The exchange in progress (what a reconnect would send again).
  const uint8_t* sendPointer_ = nullptr;
  int32_t sendLength_ = 0;
};

}  // namespace tevo
