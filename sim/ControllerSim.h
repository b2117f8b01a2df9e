#pragma once
// A controller card's side of the link, for tests and by hand.
//
// LAN: connects to the server over TCP, sends its identification, then answers
// request frames; optional keep-alives (55 33 77 CC) in writes of their own.
// Serial: creates a pseudo-terminal for the server to open and answers request
// frames there, the identity probe included.
//
// Every accepted request frame gets a reply frame with the status trailer,
// unless a fault says otherwise. Faults, refusals, scripted payloads and the
// status record can be changed at any time and apply to later replies.
//
// Threads: one I/O thread per started link waits in poll() on the link and a
// wake-up descriptor. Every public method may be called from any thread except
// the I/O thread; Start*/Stop are not meant to race each other.

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/FaultSet.h"
#include "sim/ReplyRules.h"
#include "sim/RequestFramer.h"
#include "sim/SimTypes.h"

namespace tevo::sim {

class CControllerSim {
 public:
  struct Options {
    uint32_t serialNo = 1;
    int8_t clientId = 1;
    int keepAliveMs = 0;       // LAN: a keep-alive every this many ms; 0: none
    bool allowRemote = false;  // LAN: permit a host outside 127.0.0.0/8
  };

  explicit CControllerSim(Options options);
  ~CControllerSim();  // Stop()
  CControllerSim(const CControllerSim&) = delete;
  CControllerSim& operator=(const CControllerSim&) = delete;

  // Connects to host:port (loopback only unless Options::allowRemote), sends
  // the identification `mode` asks for and starts serving. False, with
  // LastError() set, when refused or the connection fails. Ends a link that
  // was started before.
  bool StartLan(const std::string& host, uint16_t port, IdentMode mode = IdentMode::kGood);

  // Creates the pseudo-terminal and starts serving; returns the slave's path,
  // empty on failure (LastError() says why). Ends a link started before.
  std::string StartSerial();

  // Ends the link and joins the I/O thread; replies not yet written are lost.
  // Recorded requests stay. Safe to call more than once.
  void Stop();

  // True from a successful start until the link ends (Stop, disconnect fault,
  // the peer closing, an I/O error).
  bool Connected() const;
  // Waits until the link has ended; false when it is still up after timeoutMs.
  bool WaitForDisconnect(int timeoutMs);
  std::string LastError() const;

  // Status trailer (and QueryStatus reply). Default: 100 zero bytes.
  void SetStatusWord(uint32_t word);                      // bytes 0..3, little-endian
  void SetStatusBytes(const std::vector<uint8_t>& bytes);  // the whole record, S = its size (<= 600)

  // Refuses general op `op` with the non-zero `flag` (0 lifts the refusal).
  void RefuseOp(uint8_t op, uint8_t flag);
  void ClearRefusals();
  // Replies to general op `op` carry `payload` (<= 700 bytes) instead of the built-in one.
  void SetReplyPayload(uint8_t op, std::vector<uint8_t> payload);
  void ClearReplyPayloads();

  // Arms `fault` for the next `count` replies (count < 0: until cleared). See
  // Fault for each param. kDisconnect closes the link after `param` more
  // received bytes (0: now); its count is not used.
  void SetFault(Fault fault, int param = 0, int count = -1);
  void ClearFaults();  // every fault, a pending disconnect included
  // Pause between the two writes of a split reply; default 20 ms.
  void SetSplitPauseMs(int ms);

  // Every request frame received, in order, across links.
  std::vector<RequestFrame> Requests() const;
  // The recorded requests, which are then forgotten.
  std::vector<RequestFrame> TakeRequests();
  // Waits until at least n requests are recorded; false on time-out.
  bool WaitForRequests(size_t n, int timeoutMs);
  // Received bytes that were not part of a request frame, across links.
  size_t DiscardedBytes() const;

  // Writes `bytes` to the link as they are, in one write, after the replies already due.
  void SendRaw(const std::vector<uint8_t>& bytes);

 private:
  using Clock = std::chrono::steady_clock;
  struct OutItem {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    bool continuation = false;  // second half of a split reply: nothing may go before it
  };

  bool StartThread(int fd, bool isSocket, const std::vector<std::vector<uint8_t>>& firstWrites,
                   int firstPauseMs);
  void Wake();
  void Run();
  bool HandleInput();  // false when the link ended
  void HandleFrame(RequestFrame frame);
  bool PumpWrites();   // false on a write error
  void MaybeKeepAlive();
  int PollTimeoutMs() const;
  void CloseLink();

  const Options options_;
  int wakeFd_ = -1;  // eventfd: control methods wake the I/O thread

  // Guards everything below it that the control methods and the I/O thread share.
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // new request recorded, link ended
  CReplyRules rules_;
  CFaultSet faults_;
  int splitPauseMs_ = 20;
  std::vector<RequestFrame> records_;
  size_t discarded_ = 0;
  std::deque<std::vector<uint8_t>> rawPending_;
  std::optional<size_t> disconnectAfter_;  // bytes still accepted before closing
  bool stop_ = false;
  std::string lastError_;
  std::atomic<bool> connected_{false};

  // Link state: set by Start* before the thread starts, then owned by the I/O thread until joined.
  std::thread thread_;
  int fd_ = -1;
  int slaveFd_ = -1;
  bool isSocket_ = false;
  CRequestFramer framer_;
  std::deque<OutItem> out_;
  std::vector<uint8_t> writing_;  // the write in progress
  size_t written_ = 0;
  std::vector<uint8_t> held_;     // a merged reply waiting for the next one
  Clock::time_point nextKeepAlive_;
};

}  // namespace tevo::sim
