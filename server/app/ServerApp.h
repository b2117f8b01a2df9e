#pragma once
// The server program: command line, the single instance, start-up in order,
// the window thread's message loop, and a clean end on a stop request.
//
// Start-up: the runtime folder, the single-instance lock (a second server
// prints a notice and ends with exit code 1, leaving the first untouched), the
// command worker, then the main window titled TEVO-Server (from this moment
// clients can reach the server). The calling thread becomes the window thread
// and pumps until an interrupt or terminate request posts the quit message;
// then the worker is joined and the window destroyed, which removes its address.

#include <memory>

#include "server/app/ConsoleLog.h"
#include "server/service/BoardLock.h"
#include "server/service/CommandTable.h"
#include "server/service/CommandWorker.h"
#include "server/service/DncStreamer.h"
#include "server/service/ReplySender.h"
#include "server/service/RequestMailbox.h"
#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkChannel.h"
#include "server/controller/LinkFrame.h"
#include "server/controller/StatusBlock.h"
#include "server/service/StatusPushRecord.h"

namespace tevo {

struct ServerOptions {
  bool headless = false;
  // The console flag from the start: the DHCP server prints its event lines.
  bool console = false;
};

class CServerApp {
 public:
  // Name of the single-instance lock in the runtime folder, derived from the
  // identity {c316e94c-5ff7-4b9e-afaf-b4fa318373ee} of the server.
  static constexpr const char kInstanceLockName[] =
      "TEVO_SERVER-c316e94c-5ff7-4b9e-afaf-b4fa318373ee";
  // Printed by a second server that finds the first one running.
  static constexpr const char kAlreadyRunning[] =
      "服务器程序已经在运行!\n请先停止服务器程序，在重新启动本程序！";

  CServerApp();
  ~CServerApp();
  CServerApp(const CServerApp&) = delete;
  CServerApp& operator=(const CServerApp&) = delete;

  // Parses the command line and runs the server. Returns the exit code.
  int Main(int argc, char** argv);
  // Runs the server until a stop request. Returns the exit code.
  int Run(const ServerOptions& options);

 private:
  void Log(const std::string& line) { console_.Write(line); }

  CConsoleLog console_;
  CStatusBlock status_;
  CStatusPushRecord pushRecord_;
  CRequestMailbox mailbox_;
  CCommandTable commands_;
  CReplySender sender_;
  CBoardLock boardLock_;
  CLinkChannel channel_;
  CLinkFrame frame_{channel_, status_};
  CBoard board_;
  CFileTransfer files_{board_, status_};
  CDncStreamer streamer_{board_, status_};
  CCommandWorker worker_;
};

}  // namespace tevo
