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
// The controller keeps files per type (0..9), system parameters and a DNC
// work (see CControllerModel for each request). After a file create the next
// `length` bytes on the link are the file's data, not frames; each chunk of
// it (1024 bytes over LAN, 512 over serial, the remainder last) is
// acknowledged with an empty reply (flag 0, status trailer) once all of it
// has arrived, however the link split it. An upload start (op 28) is followed
// by the file's raw blocks of up to 512 bytes, each sent after the server
// acknowledged the one before with the byte 0x16. Faults apply to chunk
// acknowledgements as to any reply; disconnect-after-N counts data bytes too.
// A new link drops a download or upload under way; files, parameters and
// the DNC work and its record stay across links.
//
// Threads: one I/O thread per started link waits in poll() on the link and a
// wake-up descriptor. Every public method may be called from any thread except
// the I/O thread; Start*/Stop are not meant to race each other.

#include <array>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/ControllerModel.h"
#include "sim/FaultSet.h"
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
  // The next `count` replies (count < 0: every reply until cleared by a
  // count of 0) carry `bytes` right behind them in the same write, as TCP
  // joins a keep-alive the controller sent just after its reply.
  void AppendToReplies(std::vector<uint8_t> bytes, int count);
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

  // ---- Files ----
  // Refuses every request of file class `frameClass` (128..137) with the
  // non-zero `flag` (0 lifts it; ClearRefusals lifts all). A refused create
  // opens no file, so what follows it is read as frames again.
  void RefuseClass(uint8_t frameClass, uint8_t flag);
  // Stores a file as if downloaded: `name` is cut or padded with spaces to
  // 11 bytes and replaces a file of that name. False for a type above 9 or a
  // full type (255 files).
  bool PutFile(uint8_t type, const std::string& name, std::vector<uint8_t> data);
  // The files of `type`, index 1 first (empty for a type above 9).
  std::vector<StoredFile> Files(uint8_t type) const;
  void ClearFiles();
  // Each upload sends only its first `blocks` blocks and then nothing more,
  // as a controller that stalls; < 0 (the default): all of them.
  void StallUploadAfter(int blocks);
  TransferCounts Transfers() const;
  // Waits until at least n upload acknowledgements (0x16) were taken in all;
  // false on time-out.
  bool WaitForUploadAcks(size_t n, int timeoutMs);

  // ---- Parameters ----
  // The system parameters start with ControlFlag 1, fMaxFeedSpeed 8000,
  // nAccelType 1, fMaxAccelSpeed 20000, wSetRunTimes 1, wSpeedRatio 1.
  void SetSystemParam(const std::string& name, float value);
  // Every stored parameter: name -> the f32's 32 bits.
  std::map<std::string, uint32_t> SystemParams() const;
  void ClearSystemParams();  // no parameter known: every GetSystemParam is refused
  // The words GetBoardVersion (op 239) reports at payload offsets 4 and 8.
  void SetBoardVersion(uint32_t first, uint32_t second);
  // The codes GetAllOfErrorCode (op 35) reports at payload offsets 4..83.
  void SetErrorCodes(const std::array<uint32_t, kErrorCodeCount>& codes);

  // ---- DNC ----
  // What the DNC stream brought since its last header (a copy).
  DncRecord Dnc() const;
  // The work as the controller sees it.
  DncWork DncWorkState() const;
  // After `afterChunks` more data chunks, the next `replies` replies show the
  // controller not ready (bits 0 and 1 clear, 0x100 as it is); replies < 0:
  // until changed, 0: never. Only replies while a work runs count.
  void SetDncNotReady(int replies, int afterChunks = 0);
  // Keep every streamed byte (the default), or only length, byte sum and the
  // first and last 4 KiB for very large streams; then recorded data requests
  // (op 33) keep only their first 6 payload bytes as well.
  void SetDncKeepAllBytes(bool keep);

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
  void Serve();        // takes frames, file data and acknowledgements from the framer's buffer
  void HandleFrame(RequestFrame frame);
  bool TakeDownloadData();  // false when no byte could be taken
  void SendChunkAck();
  void SendUploadBlock();
  // The plan for the next reply, the trailer included. Caller holds mutex_.
  ReplyPlan TakePlanLocked();
  // Queues a reply built by the I/O thread as `plan` says (merge, split, delay).
  void Emit(std::vector<uint8_t> bytes, const ReplyPlan& plan, int splitPauseMs);
  bool PumpWrites();   // false on a write error
  void MaybeKeepAlive();
  int PollTimeoutMs() const;
  void CloseLink();

  const Options options_;
  int wakeFd_ = -1;  // eventfd: control methods wake the I/O thread

  // Guards everything below it that the control methods and the I/O thread share.
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // new request recorded, upload acknowledged, link ended
  CControllerModel model_;
  CFaultSet faults_;
  TransferCounts counts_;
  int splitPauseMs_ = 20;
  std::vector<uint8_t> trailer_;  // see AppendToReplies
  int trailerCount_ = 0;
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
  size_t chunkSize_ = kLanChunkSize;
  CRequestFramer framer_;
  std::deque<OutItem> out_;
  std::vector<uint8_t> writing_;  // the write in progress
  size_t written_ = 0;
  std::vector<uint8_t> held_;     // a merged reply waiting for the next one
  Clock::time_point nextKeepAlive_;
};

}  // namespace tevo::sim
