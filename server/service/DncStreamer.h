#pragma once
// One step of a DNC work's data stream, run by the worker while the
// controller asks for data (status bit 0x100) and the work is active.
//
// States: 5 open the PC file and send the header ('$' + controller file
// name); 10 start a batch; 15 send up to 16 chunks of at most 512 bytes ('!',
// u32 size, last-chunk flag, data); 35 reopen a lost link and poll the status.
//
// The file is read in pieces as it is sent, so a large work file costs no
// more memory than one chunk; the bytes sent are those of the file.
//
// A step tells the worker whether the pass must end: after a not-ready step
// (the controller's bits 0 and 1 both clear), so each not-ready count follows
// a fresh status poll; and after each failed reopen attempt, so that other
// holders of the board lock get their turn. A lost link that cannot be
// reopened within kReconnectGiveUp ends the DNC work.
//
// Times are those of the link frame's clock.
//
// Progress: once the header is accepted the stream shows on the progress
// sink (if any) at 0 and then at each new percentage of the file sent; the
// last chunk gives 100. It is hidden when the work ends.
//
// Thread rules: the worker, with the board lock held.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>

namespace tevo {

class CBoard;
class CStatusBlock;
class IProgressSink;

class CDncStreamer {
 public:
  static constexpr int kChunksPerBatch = 16;
  static constexpr int32_t kChunkSize = 512;
  static constexpr int32_t kNotReadyLimit = 1000;
  static constexpr std::chrono::seconds kReconnectGiveUp{10};
  static constexpr std::chrono::milliseconds kReconnectPause{10};

  enum class Next { kGoOn, kEndPass };

  CDncStreamer(CBoard& board, CStatusBlock& status);

  // Called with EVT_DNC_DONE's code when the whole file was sent.
  void SetDoneNotifier(std::function<void()> notifier) { done_ = std::move(notifier); }
  // Where the stream's percentage goes; null: nowhere. Set it while no DNC
  // work is active.
  void SetProgressSink(IProgressSink* sink) { progress_ = sink; }

  Next Step();

 private:
  Next Open();
  Next Send();
  Next Reconnect();
  void EndWork();  // closes the file and ends the board's DNC work

  CBoard& board_;
  CStatusBlock& status_;
  std::function<void()> done_;
  IProgressSink* progress_ = nullptr;
  bool progressShown_ = false;
  std::ifstream file_;
  std::chrono::steady_clock::time_point lostAt_{};  // on the link frame's clock
  bool reconnecting_ = false;
};

}  // namespace tevo
