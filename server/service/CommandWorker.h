#pragma once
// CommandWorker: the one thread that runs client requests against the
// controller.
//
// Each pass: sleep until a request is pending (or the worker is rung), take
// BoardLock, then run the pending request, or the idle pass when none is.
// A request runs through the dispatch table; its result becomes REPLY_OK
// (the handler's payload), REPLY_FAIL (-1) or REPLY_ERROR (the result), with
// the StatusBlock copied behind the payload. MSG_CMD_DONE is posted to the
// owner window, the reply is sent to the client window, and only then is the
// slot freed and the tick counter reset. BoardLock is held across the whole
// request, the reply send included.
//
// Thread rules: Start and Stop from the thread that owns the worker; Tick and
// Ticks from any thread (the tick counter is atomic).

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/WindowBus.h"

namespace tevo {

class CBoardLock;
class CCommandTable;
class CReplySender;
class CRequestMailbox;
class CStatusBlock;
class CStatusPushRecord;

class CCommandWorker {
 public:
  CCommandWorker(CRequestMailbox& mailbox, const CCommandTable& commands, CStatusBlock& status,
                 CStatusPushRecord& pushRecord, const CReplySender& sender, CBoardLock& boardLock);
  ~CCommandWorker();
  CCommandWorker(const CCommandWorker&) = delete;
  CCommandWorker& operator=(const CCommandWorker&) = delete;

  // Starts the thread (once).
  void Start();
  // Asks the thread to end after the pass in progress and joins it. A request
  // being run is finished and answered first.
  void Stop();

  // One tick of the 1 ms timer.
  void Tick() { ticks_.fetch_add(1); }
  uint32_t Ticks() const { return ticks_.load(); }

 private:
  void Run();
  void RunRequest();
  // Idle work between requests: status poll and push, DNC streaming. Nothing
  // is attached to poll yet, so it does nothing.
  void IdlePass();

  CRequestMailbox& mailbox_;
  const CCommandTable& commands_;
  CStatusBlock& status_;
  CStatusPushRecord& pushRecord_;
  const CReplySender& sender_;
  CBoardLock& boardLock_;

  // Copy of the owner window of the request being run; worker thread only.
  WindowHandle owner_;
  std::atomic<uint32_t> ticks_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tevo
