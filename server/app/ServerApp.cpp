#include "server/app/ServerApp.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "Version.h"
#include "platform/Console.h"
#include "platform/PeriodicTimer.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "platform/WindowBus.h"
#include "server/app/ServerWindow.h"
#include "server/service/BoardCommands.h"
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
    "  TEVO_DEV_ROOT          where USB serial discovery finds device nodes (default /dev)\n";

}  // namespace

CServerApp::CServerApp()
    : worker_(mailbox_, commands_, status_, pushRecord_, sender_, boardLock_) {}

CServerApp::~CServerApp() { worker_.Stop(); }

int CServerApp::Main(int argc, char** argv) {
  CLI::App cli("TEVO_SERVER " TEVO_VERSION_STRING
               ": serves the controller card to client applications.",
               "TEVO_SERVER");
  ServerOptions options;
  cli.add_flag("--headless", options.headless, "Run without a window: log lines go to standard output");
  cli.add_flag("--console", options.console, "Print the DHCP server's event lines on standard output");
  cli.footer(kEnvironmentHelp);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  return Run(options);
}

int CServerApp::Run(const ServerOptions& options) {
  // Whoever reads our output (a terminal, a pipe, a log collector) may go
  // away at any time; the server goes on serving.
  CConsole::IgnoreBrokenPipes();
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
      std::fprintf(stderr, "%s\n", kAlreadyRunning);
    } else {
      std::fprintf(stderr, "TEVO_SERVER: the single-instance lock in %s cannot be made\n",
                   runtimeDir.c_str());
    }
    return 1;
  }

  if (!options.headless) {
    Log("No window shell is built in: running headless.\r\n");
  }

  const LogSink log = [this](const std::string& line) { Log(line); };
  // The discovery broadcaster exists before the window: it reads the LAN
  // address that the DHCP server's adapter selection finds.
  CDhcpServer& dhcp = channel_.Lan().Dhcp();
  dhcp.SetConsole(options.console);
  CLanDiscovery discovery(dhcp.Adapters(), CLanDiscovery::ConfiguredDestination());
  discovery.Discovery_Open();
  // The link's USB side: controller ports found under TEVO_SYSFS_ROOT and
  // TEVO_DEV_ROOT, installed before the worker can open a link.
  channel_.SetUsbControllers(
      std::make_unique<CUsbPortFinder>(channel_.Serial(), CUsbDevices::FromEnvironment()));
  // The controller: the board sends through the link frame; the worker runs
  // its operations for client requests and streams DNC work while idle.
  board_.Attach(&frame_);
  CBoardCommands::Register(commands_, board_, files_, channel_);
  worker_.AttachBoard(&board_, &streamer_);
  // The worker runs before the window exists; it gets no request until then.
  worker_.Start();

  CRequestReceiver receiver(mailbox_, status_, sender_, log, TEVO_VERSION_PACKED);
  // The window reopens the link when a controller connects, holding the board
  // lock like every other controller call.
  WindowActions actions;
  actions.reopen = [this](uint32_t target) {
    CBoardLock::Guard hold(boardLock_);
    board_.OpenTarget(target);
  };
  actions.discoveryTick = [&discovery] { discovery.Discovery_Send(); };
  CServerWindow window(receiver, log, actions);
  const int created = window.Create();
  if (created != BUS_OK) {
    std::fprintf(stderr, "TEVO_SERVER: the main window cannot be created (%d)\n", created);
    worker_.Stop();
    return 1;
  }
  const WindowHandle self = window.Handle();
  const std::unique_ptr<CSignalWatch> stopWatch =
      CSignals::WatchStopRequests([self] { CWindowBus::PostQuit(self); });
  if (!stopWatch) {
    Log("Interrupt and terminate requests cannot be watched.\r\n");
  }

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
  streamer_.SetDoneNotifier([self] {
    CWindowBus::PostMessage(self, kWmServerEvent, MSG_CMD_DONE, static_cast<intptr_t>(EVT_DNC_DONE));
  });
  discovery.SetLocalIpNotifier([self](uint32_t address) {
    CWindowBus::PostMessage(self, kWmServerEvent, MSG_LOCAL_IP, static_cast<intptr_t>(address));
  });
  // The network side: the built-in DHCP server first, then the LAN server.
  channel_.Lan().Net_Init(CLanTCPServer::ConfiguredPort());
  if (dhcp.Adapters().LanAddressKnown()) {
    CWindowBus::PostMessage(self, kWmServerEvent, MSG_LOCAL_IP,
                            static_cast<intptr_t>(dhcp.Adapters().LanAddress()));
  }
  // One discovery broadcast a second, sent from the window thread.
  CPeriodicTimer windowTimer;
  windowTimer.Start(std::chrono::milliseconds(1000),
                    [self] { CWindowBus::PostMessage(self, kWmTimer, 1, 0); });

  Log("Server is runing...\r\n");
  Log("DHCP Server is runing...\r\n");
  // The 1 ms tick that paces the idle status polls.
  worker_.Ticks().Start();

  BusMessage message;
  while (CWindowBus::GetMessage(&message)) {
    CWindowBus::DispatchMessage(message);
  }

  // A request already taken is finished and answered before the worker ends;
  // senders still waiting for the slot are answered -1.
  windowTimer.Stop();
  worker_.Stop();
  mailbox_.RefuseWaiting();
  channel_.Lan().Net_Close();
  dhcp.Stop();
  window.Destroy();
  Log("Server stopped.\r\n");
  return 0;
}

}  // namespace tevo
