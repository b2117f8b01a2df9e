#pragma once
// The controller calls the window makes itself: the test panel's buttons, the
// jog buttons and the reopen of a lost link when a controller connects.
//
// Every call takes the board lock without time-out, runs its controller
// operations with fixed arguments, sets the lock again and only then writes
// its log line. Results go nowhere but the log.
//
// Built: every visible button (1005, 1021, 1022, 1000, 1008, 1009, 1010,
// 1016, 1019, 1020, 1040) and the hidden ones an operator can use to look at
// and recover a controller: 1006 (close file), 1026 (clear alarm), 1027
// (error codes), 1034 (list USB controllers), 1035 and 1036 (open USB
// controller 1 or 2), 1025 (DNC work) and 1038 (work while downloading).
// Left out: 1007 (uploads to a fixed Windows path), 1012, 1013 and 1023
// (their results are thrown away), 1024 (overwrites six machine parameters
// with fixed values), 1037 and 1039 (no handler).
//
// Thread rules: the window thread only. A call blocks while it waits for the
// lock and for the link (up to 4 s per exchange).

#include <cstdint>
#include <string>

#include "server/service/LogSink.h"

namespace tevo {

class CBoard;
class CBoardLock;
class CFileTransfer;
class CLinkChannel;

class CTestPanel {
 public:
  CTestPanel(CBoardLock& lock, CBoard& board, CFileTransfer& files, CLinkChannel& channel, LogSink log);

  // A button without a file dialog. False when `controlId` has no action
  // here (nothing is done then).
  bool Click(int controlId);
  // A button whose file dialog chose `path` (1010, 1025, 1038).
  void FileChosen(int controlId, const std::string& path);

  // Jog button 1..4 pressed (上, 下, 左, 右) and any jog button released.
  void JogPressed(int button);
  void JogReleased();
  // A controller connected: the link is reopened on `target`.
  void Reopen(uint32_t target);

  // The controller file type of a download by the path's extension
  // (upper-cased): WKF 2, PRG 0, CFG 1, INI 3, BIN 5, TQF 4, HMI 9; -1 for
  // anything else.
  static int DownloadType(const std::string& path);
  // The extension of the path's file name, upper-cased ("" when none).
  static std::string UpperExtension(const std::string& path);
  // The "Name:%s size:%d\r\n" line of a 15-byte file record.
  static std::string FileLine(const uint8_t* record15);

 private:
  void LinkTypes();
  void OpenLink(int32_t type, uint32_t target, const char* ok, const char* failed);
  void ListFiles();
  void ListClients();
  // Runs `call` under the board lock and returns its result.
  template <typename Call>
  int32_t Locked(Call&& call);
  void Log(const std::string& line) const {
    if (log_) log_(line);
  }

  CBoardLock& lock_;
  CBoard& board_;
  CFileTransfer& files_;
  CLinkChannel& channel_;
  LogSink log_;
};

}  // namespace tevo
