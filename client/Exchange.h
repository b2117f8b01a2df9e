#pragma once
// CExchange: one export's turn at the server. It holds the busy flag for its
// lifetime, sends one request to the window titled TEVO-Server and waits for
// the reply, keeping the calling thread's messages flowing meanwhile (the
// reply itself arrives as a message to the reply window).
//
// Thread rules: construct and use it on the thread that made the reply window;
// replies are handled only there. Another thread gets Acquired() == false
// while an exchange is in progress.

#include <cstdint>

#include "client/DllWnd.h"
#include "client/ProcessState.h"

namespace tevo::client {

// Results of the exports.
enum ExportResult : int {
  RESULT_OK = 1,
  RESULT_FAIL = -1,
  RESULT_REFUSED = -2,
  RESULT_TIMEOUT = -3,
  RESULT_SERVER_ERROR = -4,
  RESULT_NO_SERVER = -5,
  RESULT_BUSY = -6,
  RESULT_NO_MEMORY = -7,
};

// A timed wait gives up when the whole-second clock has moved on by more
// than this many seconds since the wait began (so after 3 to 4 seconds).
inline constexpr int64_t kReplyTimeoutSeconds = 3;

class CExchange {
 public:
  CExchange();
  ~CExchange();
  CExchange(const CExchange&) = delete;
  CExchange& operator=(const CExchange&) = delete;

  // True when this exchange took the busy flag (no other export running).
  bool Acquired() const { return acquired_; }
  // The reply window; null before the first InitBoard.
  CDllWnd* Window() const { return window_; }
  // The request buffer (kRequestBufferSize bytes). Requires Window().
  uint8_t* Request() { return window_->Context().request; }

  // Sends `code` with the first `length` bytes of the request buffer (no data
  // pointer when `withData` is false). RESULT_OK when the server took it,
  // RESULT_NO_SERVER (last status ERR_NO_SERVER) when there is no server
  // window or the send did not reach it.
  int Send(uint32_t code, uint32_t length, bool withData = true);

  // Waits for the reply, at most 3 to 4 seconds. RESULT_REFUSED at once when
  // dst is null or maxLength as unsigned is above 1024. On REPLY_OK copies
  // min(reply length, maxLength) bytes to dst (their number to *copied) and
  // returns 1; REPLY_FAIL or an unknown code -1; REPLY_ERROR -4 with the
  // error code as last status; no reply in time -3.
  int TimedWait(void* dst, int32_t maxLength, uint32_t* copied = nullptr);

  // Waits for the reply without time-out, for as long as the server window
  // that took the request lives. REPLY_OK returns 1 and copies nothing;
  // REPLY_ERROR returns the error code itself (also kept as last status);
  // anything else -1. A null dst returns -2. When that window has gone (the
  // server was killed or ended without answering), -5 with last status
  // ERR_NO_SERVER, noticed within about a second.
  int UntimedWait(void* dst);

  // Sends a record to the server window for `window`: clears reply arrived
  // and last status first, marks the status area after the send. Shared by
  // the exchange and InitBoard's handshake. *server (if given) receives the
  // window the record went to.
  static int SendRecord(CDllWnd& window, CStatusArea& status, const msg::RequestRecord& record,
                        WindowHandle* server = nullptr);

 private:
  enum class WaitEnd { kReply, kTimeOut, kServerGone };

  // Pumps the calling thread until the reply arrives. With `timed`, gives up
  // after the time-out; without, once a second looks whether the server
  // window of the last Send is still there and gives up when it is not.
  WaitEnd PumpUntilReply(bool timed);

  bool acquired_ = false;
  CDllWnd* window_ = nullptr;
  WindowHandle server_;  // where the last Send went
};

}  // namespace tevo::client
