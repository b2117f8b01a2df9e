/*
 * Keeps the bytes one controller's reader received until the link takes them. Append copies each
 * read into a heap piece and queues it under the mutex. Take hands out the front piece in
 * capacity-sized parts. The condition variable wakes waiters on a new piece or on Stop, after
 * which Append always fails.
 */
#include "server/transport/LanClient.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tevo {

CLanClient::CLanClient(CTcpSocket connection, const Ipv4Endpoint& peer, const LanIdent& ident)
    : connection_(std::move(connection)), peer_(peer), id_(ident.clientId) {
  std::memcpy(serial_, ident.serial, sizeof serial_);
}

bool CLanClient::SameSerial(const uint8_t serial[4]) const {
  return std::memcmp(serial_, serial, sizeof serial_) == 0;
}

bool CLanClient::Append(const uint8_t* bytes, size_t count, bool bounded, size_t* dropped) {
  if (dropped) *dropped = 0;
  if (!bytes || count == 0) return false;
  Piece piece;
  // The copy is made before the lock is taken, so allocation never holds up Take.
  piece.bytes.reset(new (std::nothrow) uint8_t[count]);
  if (!piece.bytes) return false;
  std::memcpy(piece.bytes.get(), bytes, count);
  piece.count = count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same lock Stop sets it under, so no piece is queued after Stop emptied the
    // queue.
    if (stopped_.load()) return false;
    while (bounded && !queue_.empty() && queuedBytes_ + count > kMaxPendingBytes) {
      // Only the front's untaken rest counts: with 1048000 bytes queued and 1000 arriving, pieces
      // go until the sum fits 1048576.
      queuedBytes_ -= queue_.front().count - queue_.front().taken;
      queue_.pop_front();
      if (dropped) ++*dropped;
    }
    try {
      queue_.push_back(std::move(piece));
    } catch (const std::bad_alloc&) {
      return false;
    }
    queuedBytes_ += count;
  }
  changed_.notify_all();
  return true;
}

int32_t CLanClient::Take(uint8_t* buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return 0;
  Piece& piece = queue_.front();
  const size_t n = std::min(piece.count - piece.taken, size_t(capacity));
  std::memcpy(buffer, piece.bytes.get() + piece.taken, n);
  piece.taken += n;
  queuedBytes_ -= n;
  if (piece.taken == piece.count) queue_.pop_front();
  return static_cast<int32_t>(n);
}

void CLanClient::DiscardPending() {
  // Declared before the lock, so the pieces are freed after the mutex is released.
  std::deque<Piece> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(queue_);
  queuedBytes_ = 0;
}

bool CLanClient::WaitPending(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return !queue_.empty() || stopped_.load(); });
}

void CLanClient::Stop() {
  std::deque<Piece> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.store(true);
    dropped.swap(queue_);
    queuedBytes_ = 0;
  }
  connection_.Shutdown();
  changed_.notify_all();
}

void CLanClient::PauseUnlessStopped(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, pause, [this] { return stopped_.load(); });
}

}  // namespace tevo
