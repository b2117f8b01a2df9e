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
// Idle passes (with a board attached): when no request is pending, the
// status is polled once 51 ticks have passed since the last request or poll
// (and on every pass while a DNC work is active), pushed to the client valid
// or, once, stale; then DNC steps run while the controller asks for data.
// The thread sleeps until a request arrives or the next poll is due; while a
// DNC work is active it passes every millisecond.
//
// A reply waits for the client without limit, but Stop ends that wait.
//
// Thread rules: Start and Stop from the thread that owns the worker;
// AttachBoard before Start; the tick clock from any thread.

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/WindowBus.h"
#include "server/service/TickClock.h"

namespace tevo {

class CBoard;
class CBoardLock;
class CDncStreamer;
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
  // being run is finished and answered first; a DNC stream stops after the
  // step in progress (one batch of chunks at most).
  void Stop();

  // The controller, and the DNC stream to run while idle.
  void AttachBoard(CBoard* board, CDncStreamer* streamer) {
    board_ = board;
    streamer_ = streamer;
  }
  // The 1 ms tick counter; start-up starts it.
  CTickClock& Ticks() { return ticks_; }

 private:
  void Run();
  void RunRequest();
  // Idle work between requests: status poll and push, DNC streaming.
  void IdlePass();
  void PollAndStream();
  // How long the thread may sleep before its next idle pass (-1: until a
  // request comes).
  int IdleWaitMs() const;

  CRequestMailbox& mailbox_;
  const CCommandTable& commands_;
  CStatusBlock& status_;
  CStatusPushRecord& pushRecord_;
  const CReplySender& sender_;
  CBoardLock& boardLock_;

  // Copy of the owner window of the request being run; worker thread only.
  WindowHandle owner_;
  CBoard* board_ = nullptr;
  CDncStreamer* streamer_ = nullptr;
  CTickClock ticks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tevo
