#pragma once
// One registered LAN controller: its connection, its identity, the queue of
// pieces its reader thread received and the link has not taken yet, and the
// stop mark that ends its reader.
//
// Thread rules: the reader thread is the queue's only producer and the link
// the only consumer; both, and Stop from any thread, may run at once. The
// object must outlive its reader thread: the owner joins Reader() before the
// object goes away (the destructor closes the connection).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/TcpSocket.h"
#include "server/transport/LanMessage.h"

namespace tevo {

class CLanClient {
 public:
  using Clock = std::chrono::steady_clock;

  CLanClient(CTcpSocket connection, const Ipv4Endpoint& peer, const LanIdent& ident);
  CLanClient(const CLanClient&) = delete;
  CLanClient& operator=(const CLanClient&) = delete;

  const Ipv4Endpoint& Peer() const { return peer_; }
  int32_t Id() const { return id_; }
  uint32_t SerialNumber() const { return CLanMessage::SerialNumber(serial_); }
  bool SameSerial(const uint8_t serial[4]) const;

  // The connection: the reader receives on it, the link sends on it.
  CTcpSocket& Connection() { return connection_; }
  std::thread& Reader() { return reader_; }

  // Most bytes a controller that is not the link target keeps queued; past
  // it the oldest pieces are dropped.
  static constexpr size_t kMaxPendingBytes = 1024 * 1024;
  // Reader side: queues a copy of `count` bytes (1..1500). With `bounded`,
  // the oldest pieces go first so that at most kMaxPendingBytes stay queued;
  // *dropped (if given) receives how many pieces went. False when memory ran
  // out (the bytes are dropped) or the client is stopped.
  bool Append(const uint8_t* bytes, size_t count, bool bounded = false, size_t* dropped = nullptr);
  // Link side: moves the oldest piece, or as much of it as fits in
  // `capacity` bytes, into `buffer` and returns the byte count; the rest of
  // a piece stays first in the queue. 0 when nothing is queued.
  int32_t Take(uint8_t* buffer, int32_t capacity);
  // Frees every queued piece.
  void DiscardPending();
  // Sleeps until something is queued, the client is stopped, or `deadline`.
  // True unless the deadline passed first.
  bool WaitPending(Clock::time_point deadline);

  // Marks the client stopped, ends its connection (which wakes its reader),
  // frees its queue and wakes whoever waits on it. Callable from any thread,
  // more than once.
  void Stop();
  bool Stopped() const { return stopped_.load(); }
  // The reader's pause between failed receives: returns at once when stopped.
  void PauseUnlessStopped(std::chrono::milliseconds pause);

 private:
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes;
    size_t count = 0;
    size_t taken = 0;  // bytes already handed out from the front
  };

  CTcpSocket connection_;
  const Ipv4Endpoint peer_;
  uint8_t serial_[4];
  const int32_t id_;
  std::thread reader_;  // started and joined by the owner

  std::mutex mutex_;  // guards queue_; stopped_ changes under it too
  std::condition_variable changed_;  // a piece was queued, or the client stopped
  std::deque<Piece> queue_;
  size_t queuedBytes_ = 0;  // bytes in queue_ not handed out yet
  std::atomic<bool> stopped_{false};
};

}  // namespace tevo
