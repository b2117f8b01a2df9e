#pragma once
// The launcher of the outside DHCP server program, dhcpsrv.exe, kept in the
// folder "dhcpsrv1.7" beside the server program (or in TEVO_CONFIG_DIR): it
// rewrites that program's INI file for the PC's network, ends a running copy
// of it, starts it hidden, and, when its window shows while the system's
// "DHCPServer" service is not running, sends that window one command and
// closes it. Each launch repeats all of this; nothing is kept between them.
//
// Thread rules: StartExternalDhcp runs on the window thread and blocks it for
// the wait after the start and for as long as the program's window takes to
// handle the two messages (the thread's own windows are served meanwhile).

#include <cstdint>
#include <functional>
#include <string>

namespace tevo {

// The LAN controller server's adapter address, which the launcher reads
// and, when it is 0, sets (the LAN server implements this).
class IAdapterAddress {
 public:
  virtual ~IAdapterAddress() = default;
  virtual uint32_t AdapterAddress() const = 0;
  virtual void SetAdapterAddress(uint32_t address) = 0;
};

class CExternalDhcp {
 public:
  static constexpr const char kFolderName[] = "dhcpsrv1.7";
  static constexpr const char kProgramName[] = "dhcpsrv.exe";
  static constexpr const char kConfigName[] = "dhcpsrv.ini";
  static constexpr const char kWindowTitle[] = "DHCP Server";
  static constexpr const char kServiceName[] = "DHCPServer";
  // The command the program's window is sent before it is closed.
  static constexpr uintptr_t kStartCommand = 40001;
  // The wait between starting the program and looking for its window.
  static constexpr int kStartWaitMs = 100;
  // The adapter address used when the LAN server has none.
  static constexpr const char kFallbackAddress[] = "192.168.0.1";

  struct Hooks {
    // The state of the "DHCPServer" service (1 running, 0 not, -1 cannot be
    // asked). Default: CProcess::ServiceState.
    std::function<int()> serviceState;
    // The wait after the start. Default: sleeps kStartWaitMs.
    std::function<void()> waitAfterStart;
    // The full path of the running program ("" when unknown). Default:
    // CProcess::ExecutablePath.
    std::function<std::string()> programPath;
  };

  CExternalDhcp();
  explicit CExternalDhcp(Hooks hooks);

  // One launch (see above). Sets the LAN server's adapter address to
  // 192.168.0.1 first when it has none. -1 when the folder of the program
  // cannot be obtained (nothing else done then but the address); 0
  // otherwise: a missing program, failed writes, a failed start or no window
  // end the launch silently.
  int StartExternalDhcp(IAdapterAddress& server);
  // 1: the service "DHCPServer" exists and is running; 0: absent or not
  // running; -1: the service manager cannot be asked.
  int IsDhcpServiceRunning();
  // Ends the first process whose executable file name is exactly `name`.
  // 1: one was ended; 0: none found, or it could not be ended.
  static int KillProcessByName(const std::string& name);

  // The folder of the program's files: TEVO_CONFIG_DIR when set, else the
  // running program's folder. False when the latter cannot be obtained.
  bool ProgramFolder(std::string* folder) const;

 private:
  Hooks hooks_;
};

}  // namespace tevo
