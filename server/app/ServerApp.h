#pragma once
// The server program: command line, the single instance, start-up in order,
// the window thread's message loop, and a clean end.
//
// Start-up: the runtime folder, the single-instance lock (a second server
// shows its notice and ends with exit code 1, leaving the first untouched),
// the command worker, then the main window titled TEVO-Server (from this
// moment clients can reach the server), the network side, the timers and
// the shell model. The window thread pumps until the program ends.
//
// With a window shell the GUI runs on the main thread and the window thread
// is a thread of its own; headless (--headless, or no display) the calling
// thread is the window thread and the log goes to standard output.
//
// The end: Cancel (command 2) ends the loop directly; a close from outside
// (TEVO_SERVER --quit, an interrupt or terminate signal) closes the LAN
// controller server first. Then the timer, the worker, the DHCP thread, the
// USB presence watcher and the LAN threads are stopped and joined, the
// window is destroyed (its address goes) and the view is closed.

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/WindowBus.h"
#include "server/app/ConsoleLog.h"
#include "server/app/ShellFrontEnd.h"
#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkChannel.h"
#include "server/controller/LinkFrame.h"
#include "server/controller/StatusBlock.h"
#include "server/service/BoardLock.h"
#include "server/service/CommandTable.h"
#include "server/service/CommandWorker.h"
#include "server/service/DncStreamer.h"
#include "server/service/ReplySender.h"
#include "server/service/RequestMailbox.h"
#include "server/service/StatusPushRecord.h"

namespace tevo {

class CShellInbox;

struct ServerOptions {
  bool headless = false;
  // The console flag from the start: the DHCP server prints its event lines.
  bool console = false;
};

class CServerApp {
 public:
  // Name of the single-instance lock in the runtime folder, derived from the
  // identity {c316e94c-5ff7-4b9e-afaf-b4fa318373ee} of the server.
  static constexpr const char kInstanceLockName[] = "TEVO_SERVER-c316e94c-5ff7-4b9e-afaf-b4fa318373ee";
  // Shown by a second server that finds the first one running.
  static constexpr const char kAlreadyRunning[] =
      "服务器程序已经在运行!\r\n请先停止服务器程序，在重新启动本程序！";
  // How long --quit waits for the running server to end.
  static constexpr int kQuitWaitMs = 10000;

  CServerApp();
  ~CServerApp();
  CServerApp(const CServerApp&) = delete;
  CServerApp& operator=(const CServerApp&) = delete;

  // The window shell to use when a display is there; none: always headless.
  void SetFrontEndFactory(ShellFrontEndFactory factory) { factory_ = std::move(factory); }

  // Parses the command line and runs the server. Returns the exit code.
  int Main(int argc, char** argv);
  // Runs the server until it ends. Returns the exit code.
  int Run(const ServerOptions& options, int& argc, char** argv);
  // Asks the running server of this user to close and waits until it has
  // ended. 0: it ended (or none was running: 2); 1: it did not end in time.
  static int Quit();

  // The window thread's window, once created (null before and after).
  WindowHandle MainWindow();

 private:
  // Start-up from the worker on, the message loop and the end, on the
  // calling thread (the window thread). `view` may be null (headless).
  int RunWindowThread(const ServerOptions& options, IShellView* view, CShellInbox& inbox);

  ShellFrontEndFactory factory_;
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
  // Set when the program is ending: sends from the window thread to a client
  // that does not take them give up.
  std::atomic<bool> stopping_{false};
  std::mutex windowMutex_;  // guards mainWindow_
  WindowHandle mainWindow_;
};

}  // namespace tevo
