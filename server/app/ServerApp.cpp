#include "server/app/ServerApp.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Version.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "server/app/ProgressFanOut.h"
#include "server/app/ProgressRelay.h"
#include "server/service/ProgressPushRecord.h"
#include "server/app/ServerShell.h"
#include "server/app/ServerWindow.h"
#include "server/app/ShellInbox.h"
#include "server/app/TestPanel.h"
#include "server/app/WindowTimer.h"
#include "server/dhcp/ExternalDhcp.h"
#include "server/service/BoardCommands.h"
#include "server/service/MessageFormat.h"
#include "server/service/RequestReceiver.h"
#include "server/service/ServerEvent.h"
#include "server/transport/LanDiscovery.h"
#include "server/transport/UsbPortFinder.h"

namespace tevo {
namespace {

constexpr const char kEnvironmentHelp[] =
    "Environment:\n"
    "  TEVO_RUNTIME_DIR       window-bus sockets and the single-instance lock\n"
    "                         (default $XDG_RUNTIME_DIR/tevo, else /tmp/tevo-<uid>)\n"
    "  TEVO_SERVER_PATH       the server program the client library starts\n"
    "                         (default TEVO_SERVER in the library's ../bin)\n"
    "  TEVO_CONFIG_DIR        folder of TQ_DHCP.ini and dhcpsrv1.7 (default: this program's folder)\n"
    "  TEVO_LAN_PORT          TCP port for LAN controllers (default 15200; 0: one the system picks)\n"
    "  TEVO_DISCOVERY_ADDR    discovery broadcast destination (default 255.255.255.255)\n"
    "  TEVO_DISCOVERY_PORT    discovery broadcast port (default 11502)\n"
    "  TEVO_DHCP_PORT         DHCP listen port (default 67)\n"
    "  TEVO_DHCP_REPLY_ADDR   DHCP reply destination (default 255.255.255.255)\n"
    "  TEVO_DHCP_CLIENT_PORT  DHCP reply port (default 68)\n"
    "  TEVO_ADAPTERS          file of network adapters used instead of the system's\n"
    "  TEVO_INTERFACES        comma-separated interface names taken as the network adapters\n"
    "                         (default: the interfaces with a device behind them)\n"
    "  TEVO_SYSFS_ROOT        where USB serial discovery and the adapter list read sysfs\n"
    "                         (default /sys)\n"
    "  TEVO_DEV_ROOT          where USB serial discovery finds device nodes (default /dev)\n"
    "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
    "                         the display of the window; without one the server runs headless\n";

}  // namespace

CServerApp::CServerApp() : worker_(mailbox_, commands_, status_, pushRecord_, sender_, boardLock_) {}

CServerApp::~CServerApp() { worker_.Stop(); }

WindowHandle CServerApp::MainWindow() {
  std::lock_guard<std::mutex> lock(windowMutex_);
  return mainWindow_;
}

int CServerApp::Main(int argc, char** argv) {
  CLI::App cli("TEVO_SERVER " TEVO_VERSION_STRING ": serves the controller card to client applications.",
               "TEVO_SERVER");
  ServerOptions options;
  bool quit = false;
  cli.add_flag("--headless", options.headless, "Run without a window: log lines go to standard output");
  cli.add_flag("--console", options.console, "Print the DHCP server's event lines on standard output");
  cli.add_flag("--quit", quit, "Close the running server of this user and wait until it has ended");
  cli.footer(kEnvironmentHelp);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  if (quit) return Quit();
  return Run(options, argc, argv);
}

int CServerApp::Quit() {
  CConsole::IgnoreBrokenPipes();
  const WindowHandle server = CWindowBus::FindWindow(msg::kServerWindowTitle);
  if (!server) {
    std::fprintf(stderr, "TEVO_SERVER: no server is running\n");
    return 2;
  }
  // The close is handled on the server's window thread; the server then ends
  // its threads and removes its window.
  intptr_t result = 0;
  const int sent = CWindowBus::SendMessageTimeout(server, kWmClose, 0, 0, &result, kQuitWaitMs, nullptr);
  if (sent != BUS_OK && sent != BUS_BROKEN && sent != BUS_NOT_FOUND) {
    std::fprintf(stderr, "TEVO_SERVER: the running server does not answer (%d)\n", sent);
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitWaitMs);
  while (CWindowBus::IsWindow(server)) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "TEVO_SERVER: the running server did not end in time\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

int CServerApp::Run(const ServerOptions& options, int& argc, char** argv) {
  // Whoever reads our output (a terminal, a pipe, a log collector) may go
  // away at any time; the server goes on serving.
  CConsole::IgnoreBrokenPipes();

  std::unique_ptr<IShellFrontEnd> frontEnd;
  if (!options.headless && factory_) {
    frontEnd = factory_(argc, argv);
    if (!frontEnd) console_.Write("No display: running headless.\r\n");
  } else if (!options.headless) {
    console_.Write("No window shell is built in: running headless.\r\n");
  }

  std::string runtimeDir;
  if (CWindowBus::PrepareRuntimeDir(&runtimeDir) != BUS_OK) {
    std::fprintf(stderr, "TEVO_SERVER: the runtime folder %s cannot be used\n",
                 runtimeDir.empty() ? CWindowBus::RuntimeDir().c_str() : runtimeDir.c_str());
    return 1;
  }
  int lockResult = PROC_OK;
  const std::unique_ptr<CInstanceLock> instance =
      CProcess::TryLockInstance(runtimeDir, kInstanceLockName, &lockResult);
  if (!instance) {
    if (lockResult == PROC_OK) {
      std::string text = kAlreadyRunning;
      std::fprintf(stderr, "%s\n", CConsoleLog::Trimmed(text).c_str());
      if (frontEnd) frontEnd->ShowStartupMessage(text);
    } else {
      std::fprintf(stderr, "TEVO_SERVER: the single-instance lock in %s cannot be made\n", runtimeDir.c_str());
    }
    return 1;
  }

  CShellInbox inbox;
  if (!frontEnd) return RunWindowThread(options, nullptr, inbox);

  frontEnd->Build(inbox);
  int code = 0;
  std::atomic<bool> windowThreadEnded{false};
  std::thread windowThread([&] {
    code = RunWindowThread(options, frontEnd.get(), inbox);
    windowThreadEnded.store(true);
    frontEnd->Close();
  });
  frontEnd->Exec();
  // The GUI's loop ended before the window thread asked it to: end the
  // server as Cancel does.
  if (!windowThreadEnded.load()) inbox.Command(ctl::kCancel);
  windowThread.join();
  return code;
}

int CServerApp::RunWindowThread(const ServerOptions& options, IShellView* view, CShellInbox& inbox) {
  // The discovery broadcaster exists before the window: it reads the LAN
  // address that the DHCP server's adapter selection finds.
  CDhcpServer& dhcp = channel_.Lan().Dhcp();
  dhcp.SetConsole(options.console);
  CLanDiscovery discovery(dhcp.Adapters(), CLanDiscovery::ConfiguredDestination());
  discovery.Discovery_Open();
  // The link's USB side: controller ports found under TEVO_SYSFS_ROOT and
  // TEVO_DEV_ROOT, installed before the worker can open a link.
  channel_.SetUsbControllers(std::make_unique<CUsbPortFinder>(channel_.Serial(), CUsbDevices::FromEnvironment()));
  // The controller: the board sends through the link frame; the worker runs
  // its operations for client requests and streams DNC work while idle.
  board_.Attach(&frame_);
  CBoardCommands::Register(commands_, board_, files_, channel_);
  worker_.AttachBoard(&board_, &streamer_);
  // The worker runs before the window exists; it gets no request until then.
  worker_.Start();

  // The shell model: log view, label, checkboxes, the panel's and the jog
  // buttons' controller calls.
  CServerShell* shellPtr = nullptr;
  const LogSink log = [&shellPtr](const std::string& line) {
    if (shellPtr) shellPtr->Log(line);
  };
  CTestPanel panel(boardLock_, board_, files_, channel_, log);
  CExternalDhcp externalDhcp;
  CServerWindow* windowPtr = nullptr;
  CServerShell::Hooks hooks;
  hooks.startExternalDhcp = [this, &externalDhcp] { externalDhcp.StartExternalDhcp(channel_.Lan()); };
  hooks.setConsole = [&dhcp](bool on) { dhcp.SetConsole(on); };
  // The worker ends first (a request in progress is answered, a DNC stream
  // stops between two steps): closing the controllers under a running
  // exchange would only make it wait out the link's time-out.
  hooks.closeLan = [this] {
    worker_.Stop();
    channel_.Lan().Net_Close();
  };
  hooks.endLoop = [&windowPtr] {
    if (windowPtr) CWindowBus::PostQuit(windowPtr->Handle());
  };
  hooks.stopping = &stopping_;
  CServerShell shell(&panel, view, [this](const std::string& line) { console_.Write(line); }, hooks);
  shellPtr = &shell;

  CRequestReceiver receiver(mailbox_, status_, sender_, log, TEVO_VERSION_PACKED);
  receiver.SetSendCancel(&stopping_);
  CWindowTimer windowTimer;
  CServerWindow window(receiver, shell, &inbox, [&windowTimer, &discovery] {
    windowTimer.Acknowledge();
    discovery.Discovery_Send();
  });
  windowPtr = &window;
  const int created = window.Create();
  if (created != BUS_OK) {
    std::fprintf(stderr, "TEVO_SERVER: the main window cannot be created (%d)\n", created);
    worker_.Stop();
    return 1;
  }
  const WindowHandle self = window.Handle();
  {
    std::lock_guard<std::mutex> lock(windowMutex_);
    mainWindow_ = self;
  }
  // An interrupt or terminate request is a close from outside.
  const std::unique_ptr<CSignalWatch> stopWatch = CSignals::WatchStopRequests([this, self] {
    stopping_.store(true);
    CWindowBus::PostMessage(self, kWmClose, 0, 0);
  });
  if (!stopWatch) shell.Log("Interrupt and terminate requests cannot be watched.\r\n");

  // Transports and the link report to the window by posting to it.
  CLanTCPServer::Hooks lanHooks;
  lanHooks.startDhcp = [&dhcp] { dhcp.Dhcp_Start(); };
  lanHooks.controllerFound = [self](uint32_t address) {
    CWindowBus::PostMessage(self, kWmServerEvent, MSG_CONTROLLER_FOUND, static_cast<intptr_t>(address));
  };
  channel_.Lan().SetHooks(lanHooks);
  frame_.SetLinkLostNotifier([self](uint32_t target) {
    CWindowBus::PostMessage(self, kWmServerEvent, MSG_LINK_TIMEOUT, static_cast<intptr_t>(target));
  });
  frame_.SetStatusAcceptedHook([this] { pushRecord_.SetLastPushValid(true); });
  files_.SetEventNotifier([self](uint32_t event) {
    CWindowBus::PostMessage(self, kWmServerEvent, MSG_CMD_DONE, static_cast<intptr_t>(event));
  });
  // A download's progress goes to the window's dialog (when there is a
  // view) and, headless too, to the client library; a DNC work's stream
  // only to the client (the dialog does not show it).
  std::unique_ptr<CProgressRelay> progress;
  if (view) progress = std::make_unique<CProgressRelay>(*view);
  CProgressPushRecord progressPush(sender_);
  progressPush.SetSendLimits(CProgressPushRecord::kDefaultTimeoutMs, &stopping_);
  CProgressFanOut progressOut;
  progressOut.Add(progress.get());
  progressOut.Add(&progressPush);
  files_.SetProgressSink(&progressOut);
  streamer_.SetProgressSink(&progressPush);
  streamer_.SetDoneNotifier([self] {
    CWindowBus::PostMessage(self, kWmServerEvent, MSG_CMD_DONE, static_cast<intptr_t>(EVT_DNC_DONE));
  });
  discovery.SetLocalIpNotifier([self](uint32_t address) {
    CWindowBus::PostMessage(self, kWmServerEvent, MSG_LOCAL_IP, static_cast<intptr_t>(address));
  });
  // The DHCP box starts checked; its handler does not run.
  shell.Start();
  // The network side: the built-in DHCP server first, then the LAN server.
  channel_.Lan().Net_Init(CLanTCPServer::ConfiguredPort());
  // One discovery broadcast a second, sent from the window thread.
  windowTimer.Start(self, kWmTimer, 1, std::chrono::milliseconds(1000));
  if (dhcp.Adapters().LanAddressKnown()) shell.SetLocalAddress(dhcp.Adapters().LanAddress());
  shell.Log("Server is runing...\r\n");
  shell.Log("DHCP Server is runing...\r\n");
  // The 1 ms tick that paces the idle status polls.
  worker_.Ticks().Start();
  if (view) view->ShowTray();

  BusMessage message;
  while (CWindowBus::GetMessage(&message)) CWindowBus::DispatchMessage(message);

  // The end. A request already taken is finished and answered before the
  // worker ends (a client that does not take its reply is given up);
  // senders still waiting for the slot are answered -1.
  stopping_.store(true);
  windowTimer.Stop();
  worker_.Stop();
  mailbox_.RefuseWaiting();
  channel_.Close(channel_.Target());  // a USB link's presence watcher ends with it
  channel_.Lan().Net_Shutdown();
  dhcp.Stop();
  files_.SetProgressSink(nullptr);
  streamer_.SetProgressSink(nullptr);
  {
    std::lock_guard<std::mutex> lock(windowMutex_);
    mainWindow_ = WindowHandle{};
  }
  windowPtr = nullptr;
  window.Destroy();
  console_.Write("Server stopped.\r\n");
  return 0;
}

}  // namespace tevo
