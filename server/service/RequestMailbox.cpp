#include "server/service/RequestMailbox.h"

#include <chrono>
#include <cstring>

#include "server/service/ServerEvent.h"

namespace tevo {

CRequestMailbox::CRequestMailbox() {
  // The data pointer never changes: replies are built in place in `data`.
  slot_.record.data = slot_.data.data();
}

intptr_t CRequestMailbox::Accept(uint32_t code, const void* data, uint32_t length,
                                 const WindowHandle& owner) {
  if (!Busy() && waiting_.empty()) {
    Store(code, data, length, owner);
    return 0;
  }
  Waiting w;
  w.code = code;
  if (length > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    w.payload.assign(bytes, bytes + length);
  }
  w.owner = owner;
  // The sender stays blocked in its send until AdmitNext completes this.
  w.reply = CWindowBus::DeferReply();
  waiting_.push_back(std::move(w));
  waitingCount_.store(waiting_.size());
  // The slot may have been freed while the kWmSlotFreed post is still queued.
  AdmitNext();
  return 0;
}

void CRequestMailbox::AdmitNext() {
  if (Busy() || waiting_.empty()) return;
  Waiting next = std::move(waiting_.front());
  waiting_.pop_front();
  waitingCount_.store(waiting_.size());
  Store(next.code, next.payload.data(), static_cast<uint32_t>(next.payload.size()), next.owner);
  if (next.reply.Valid()) next.reply.Complete(0);
}

void CRequestMailbox::RefuseWaiting() {
  while (!waiting_.empty()) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    if (w.reply.Valid()) w.reply.Complete(-1);
  }
  waitingCount_.store(0);
}

void CRequestMailbox::Store(uint32_t code, const void* data, uint32_t length,
                            const WindowHandle& owner) {
  slot_.record.code = code;
  slot_.record.length = length;
  // A request without payload leaves the data area as it was.
  if (length > 0) std::memcpy(slot_.data.data(), data, length);
  slot_.owner = owner;
  slot_.busy.store(1, std::memory_order_release);
  {
    // Taking the mutex orders this wake-up against the worker's check of busy,
    // so the notification cannot slip in between its check and its sleep.
    std::lock_guard<std::mutex> lock(wakeMutex_);
  }
  wakeCv_.notify_one();
}

bool CRequestMailbox::WaitForRequest(int timeoutMs) {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  const auto due = [this] { return rung_ || slot_.busy.load(std::memory_order_acquire) != 0; };
  if (timeoutMs < 0) {
    wakeCv_.wait(lock, due);
  } else {
    wakeCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), due);
  }
  rung_ = false;
  return slot_.busy.load(std::memory_order_acquire) != 0;
}

void CRequestMailbox::Ring() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    rung_ = true;
  }
  wakeCv_.notify_one();
}

void CRequestMailbox::Release(const WindowHandle& owner) {
  slot_.busy.store(0, std::memory_order_release);
  CWindowBus::PostMessage(owner, kWmSlotFreed, 0, 0);
}

}  // namespace tevo
