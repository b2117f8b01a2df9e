#pragma once
// The server's single request slot and the requests waiting for it.
//
// The window thread is the only writer of the slot, the worker the only
// reader; busy is the hand-over flag. The window thread writes code, length,
// payload and owner, then sets busy to 1 last (release). The worker reads them
// after seeing busy 1 (acquire), builds the reply in place, sends it, and
// clears busy last.
//
// Arrival order without blocking the window thread: a request that arrives
// while the slot is busy (or while earlier requests still wait) is copied into
// a FIFO and its sender's answer is held back with CWindowBus::DeferReply, so
// the sender stays blocked in its synchronous send just as if the window
// thread were held. When the worker frees the slot it posts kWmSlotFreed to
// the owner window; the window thread then moves the oldest waiting request
// into the slot and only then answers its sender. No request is refused for
// being early, none is lost, and they run strictly in arrival order.
//
// Thread rules: Accept and AdmitNext run on the window thread only, which is
// also the only thread touching waiting_ (no lock). Slot() may be used by the
// worker only while busy is 1. WaitForRequest is for the worker; Ring and
// Busy may be called from any thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"

namespace tevo {

class CRequestMailbox {
 public:
  // The slot's fields, in their order.
  struct Slot {
    // code, length and data pointer: the record with which the reply is sent.
    // data always points at `data` below.
    msg::RequestRecord record;
    std::atomic<uint32_t> busy{0};  // 0 free, 1 a request is pending or running
    WindowHandle owner;             // the main window, stored with each request
    std::array<uint8_t, msg::kSlotDataSize> data{};  // request, then reply payload
  };

  CRequestMailbox();
  CRequestMailbox(const CRequestMailbox&) = delete;
  CRequestMailbox& operator=(const CRequestMailbox&) = delete;

  // Window thread, inside the copy-data handler. Takes a request of at most
  // kMaxRequestPayload bytes (the caller refuses longer ones): straight into
  // the slot when it is free and nothing waits, else into the FIFO with the
  // sender's answer deferred. Returns the handler result (0).
  intptr_t Accept(uint32_t code, const void* data, uint32_t length, const WindowHandle& owner);
  // Window thread, on kWmSlotFreed: when the slot is free, moves the oldest
  // waiting request into it and releases its sender.
  void AdmitNext();
  // Window thread, at shutdown: answers every waiting sender -1.
  void RefuseWaiting();
  // Number of requests in the FIFO (readable from any thread, for diagnostics).
  size_t WaitingCount() const { return waitingCount_.load(); }

  // Worker: sleeps until a request is pending or Ring was called. Returns true
  // when a request is pending.
  // timeoutMs < 0 waits without limit.
  bool WaitForRequest(int timeoutMs = -1);
  // Wakes WaitForRequest once even without a request (stop, idle work due).
  void Ring();
  // Worker, after the reply was sent: clears busy, then posts kWmSlotFreed to
  // `owner` so the window thread admits the next waiting request.
  void Release(const WindowHandle& owner);

  bool Busy() const { return slot_.busy.load() != 0; }
  Slot& slot() { return slot_; }

 private:
  struct Waiting {
    uint32_t code = 0;
    std::vector<uint8_t> payload;
    WindowHandle owner;
    CDeferredReply reply;
  };

  // Fills the slot and sets busy last, then wakes the worker.
  void Store(uint32_t code, const void* data, uint32_t length, const WindowHandle& owner);

  Slot slot_;
  std::deque<Waiting> waiting_;  // window thread only
  std::atomic<size_t> waitingCount_{0};

  std::mutex wakeMutex_;  // guards rung_ and orders the busy check against the wake-up
  std::condition_variable wakeCv_;
  bool rung_ = false;
};

}  // namespace tevo
