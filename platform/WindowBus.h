#pragma once
// Message windows found by title, with synchronous copy-data and message
// sends between processes and posted/sent messages within a process.
//
// Thread rules:
// - A window belongs to the thread that created it. Its handler runs only on
//   that thread, and only while the thread pumps: inside GetMessage,
//   PeekMessage, WaitMessage, ProcessPending, or while it is blocked in one of
//   its own synchronous sends (SendCopyData, SendMessage). Inside a send only
//   sent messages (copy-data records, messages sent from this or another
//   process) are handled; posted messages wait for GetMessage/PeekMessage.
// - A thread that waits sleeps in poll() until a message or its time-out comes.
//
// Ownership: the bytes a copy-data handler sees belong to the bus and are valid
// only for the duration of the handler call; the handler copies what it needs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tevo {

// Message numbers carried by the bus (the values of the Windows messages they
// stand for).
constexpr uint32_t kWmCopyData = 0x004A;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint32_t kWmUser = 0x0400;
// Internal to the bus: GetMessage returns false when it takes this message.
constexpr uint32_t kWmQuit = 0x0012;

// Largest copy-data payload the bus carries. Larger sends are refused with
// BUS_TOO_LONG and a record announcing more is dropped by the receiver.
constexpr uint32_t kBusMaxPayload = 64 * 1024;

// Result codes of bus operations.
enum BusResult : int {
  BUS_OK = 0,
  BUS_NOT_FOUND = -1,   // no live window at that handle
  BUS_REFUSED = -2,     // peer of another user, or the receiver refused the record
  BUS_BROKEN = -3,      // connection lost before the receiver answered
  BUS_TOO_LONG = -4,    // payload above kBusMaxPayload
  BUS_NO_RUNTIME = -5,  // the runtime folder cannot be made or is not ours
  BUS_TIMEOUT = -6,     // the send's time-out passed before the answer came
  BUS_SYSTEM = -7,      // an OS call failed
};

// The data of a copy-data message: lParam of a kWmCopyData message points at
// one of these for the duration of the handler call.
struct CopyDataRecord {
  uint32_t code = 0;          // dwData
  uint32_t length = 0;        // cbData
  const void* data = nullptr; // lpData; may be null when length is 0
};

// A window address. Empty means "no window". Handles are plain values: a
// handle outlives its window safely (operations on it then give BUS_NOT_FOUND).
struct WindowHandle {
  std::string id;
  bool IsNull() const { return id.empty(); }
  explicit operator bool() const { return !id.empty(); }
  bool operator==(const WindowHandle&) const = default;
};

// Handler of a window: (message, wParam, lParam) -> result. For kWmCopyData,
// lParam is a const CopyDataRecord*. The result of a copy-data handler travels
// back to the sender.
using WindowProc = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// A posted message taken from the calling thread's queue.
struct BusMessage {
  WindowHandle window;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// A copy-data answer held back by the handler (DeferReply) and given later.
// The sender stays blocked in its send until Complete is called; a token
// destroyed without Complete answers the sender with result -1.
class CDeferredReply {
 public:
  CDeferredReply() = default;
  ~CDeferredReply();
  CDeferredReply(CDeferredReply&&) noexcept;
  CDeferredReply& operator=(CDeferredReply&&) noexcept;
  CDeferredReply(const CDeferredReply&) = delete;
  CDeferredReply& operator=(const CDeferredReply&) = delete;

  bool Valid() const { return impl_ != nullptr; }
  // Answers the held sender with `result`. Callable from any thread, once.
  // Returns false when the sender has gone away meanwhile.
  bool Complete(intptr_t result);

  struct Impl;
  explicit CDeferredReply(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// A message window. Destroying it (on its owning thread) removes its address;
// senders waiting on it get BUS_BROKEN.
class CMessageWindow {
 public:
  virtual ~CMessageWindow() = default;
  virtual WindowHandle Handle() const = 0;
  virtual const std::string& Title() const = 0;
};

class CWindowBus {
 public:
  // Folder that holds the window sockets and lock files: TEVO_RUNTIME_DIR, else
  // $XDG_RUNTIME_DIR/tevo, else /tmp/tevo-<uid>. Made with mode 0700 when
  // missing; an existing folder of another owner is refused.
  static std::string RuntimeDir();
  // Makes sure the runtime folder exists and is ours. BUS_OK or BUS_NO_RUNTIME.
  static int PrepareRuntimeDir(std::string* dir);

  // Creates a window titled `title` owned by the calling thread.
  // On failure returns null and stores a BusResult in *result (if given).
  static std::unique_ptr<CMessageWindow> CreateWindow(const std::string& title, WindowProc proc,
                                                      int* result = nullptr);

  // The oldest live window with this title among the user's windows, or a null
  // handle. Addresses of processes that are gone are removed on the way.
  static WindowHandle FindWindow(const std::string& title);
  // True while the window at `window` lives: a window of this process that
  // was not destroyed, or one of another process that still takes
  // connections. False for a null handle.
  static bool IsWindow(const WindowHandle& window);

  // Sends a copy-data record and returns after the receiver's handler returned
  // (or, for a deferred answer, after it was completed). While blocked, the
  // calling thread handles messages sent to its own windows.
  // Each thread keeps one connection per window it sent to, for the next
  // send; connections to windows that have gone since are closed at the
  // thread's next send or FindWindow.
  // *handlerResult receives the handler's result on BUS_OK.
  // timeoutMs < 0 waits without limit. A `cancel` flag that becomes true
  // ends the wait (within about 100 ms) with BUS_TIMEOUT. After BUS_TIMEOUT
  // the record may still reach the receiver later.
  static int SendCopyData(const WindowHandle& to, uint32_t code, const void* data, uint32_t length,
                          intptr_t* handlerResult = nullptr, int timeoutMs = -1,
                          const std::atomic<bool>* cancel = nullptr);

  // In-process only. PostMessage queues the message for the window's thread and
  // returns at once; false when the window is not a live window of this process.
  static bool PostMessage(const WindowHandle& to, uint32_t message, uintptr_t wParam,
                          intptr_t lParam);
  // Runs the window's handler with (message, wParam, lParam) on its owning
  // thread and returns its result; 0 when the window is not a live window or
  // the send fails. Called on the owning thread, the handler runs directly.
  // While waiting, the calling thread handles messages sent to its own
  // windows. A window of another process gets the message as a record on its
  // connection and handles it where it handles copy-data records; only the
  // low 32 bits of wParam travel between processes (lParam travels whole).
  // Waits without limit.
  static intptr_t SendMessage(const WindowHandle& to, uint32_t message, uintptr_t wParam,
                              intptr_t lParam);
  // SendMessage with a time-out and a cancel flag, as SendCopyData has them:
  // BUS_OK with the handler's result in *handlerResult (if given), or the
  // failure (BUS_NOT_FOUND, BUS_BROKEN, BUS_TIMEOUT, ...; *handlerResult is
  // then unchanged). After BUS_TIMEOUT the message may still be handled later.
  static int SendMessageTimeout(const WindowHandle& to, uint32_t message, uintptr_t wParam,
                                intptr_t lParam, intptr_t* handlerResult, int timeoutMs,
                                const std::atomic<bool>* cancel = nullptr);

  // Handles the sent messages pending for the calling thread, then removes one
  // posted message from its queue into *out. False when none was queued.
  static bool PeekMessage(BusMessage* out);
  // Waits until the calling thread has something to handle or timeoutMs
  // passes (timeoutMs < 0: no limit). Sent messages that arrive are handled.
  // Returns true when a posted message is queued.
  static bool WaitMessage(int timeoutMs);
  // Waits for and removes the next posted message; false when it is kWmQuit.
  static bool GetMessage(BusMessage* out);
  // Calls the handler of msg.window (which must belong to the calling thread).
  static intptr_t DispatchMessage(const BusMessage& msg);
  // Makes the target thread's GetMessage return false: posts kWmQuit to `window`.
  static bool PostQuit(const WindowHandle& window);

  // For an outside event loop: a descriptor that becomes readable when the
  // calling thread has something to handle, and a call that handles everything
  // pending (sent and posted) without blocking.
  static int PumpFd();
  static void ProcessPending();

  // Inside a copy-data handler: hold the sender's answer back. The handler's
  // own return value is then ignored; the sender stays blocked until the token
  // is completed. Returns an invalid token outside a copy-data handler.
  static CDeferredReply DeferReply();
};

}  // namespace tevo
