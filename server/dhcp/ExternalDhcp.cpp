/*
 * Launches the outside DHCP server program. StartExternalDhcp first gives the LAN server an
 * adapter address if it has none, then gets the folder through ProgramFolder. It deletes and
 * rewrites the program's INI file, ends a running copy and starts the program detached. After the
 * wait hook, it sends the start command and closes the window, but only when the program's window
 * exists and the service does not report running. The constructor fills any empty hook with the
 * platform default, so later calls never check hooks for null.
 */
#include "server/dhcp/ExternalDhcp.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/NetAdapters.h"
#include "platform/ProfileFile.h"
#include "platform/Process.h"
#include "platform/WindowBus.h"
#include "server/dhcp/IniFile.h"

namespace tevo {

CExternalDhcp::CExternalDhcp() : CExternalDhcp(Hooks{}) {}

CExternalDhcp::CExternalDhcp(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.serviceState) hooks_.serviceState = [] { return CProcess::ServiceState(kServiceName); };
  if (!hooks_.waitAfterStart)
    hooks_.waitAfterStart = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kStartWaitMs)); };
  if (!hooks_.programPath) hooks_.programPath = [] { return CProcess::ExecutablePath(); };
}

bool CExternalDhcp::ProgramFolder(std::string* folder) const {
  // The same folder as TQ_DHCP.ini's.
  const std::string configured = CProcess::Env(CIniFile::kFolderVariable);
  if (!configured.empty()) {
    *folder = configured;
    return true;
  }
  const std::string path = hooks_.programPath();
  // A path with no '/' yields no folder, so the launch stops with -1 before any file or process is
  // touched.
  if (path.empty() || path.find('/') == std::string::npos) return false;
  // An installed program's folder is not the user's to write: then the same
  // per-user folder as TQ_DHCP.ini's.
  *folder = CIniFile::FolderForProgramIn(CProcess::FolderOf(path));
  return true;
}

int CExternalDhcp::StartExternalDhcp(IAdapterAddress& server) {
  if (server.AdapterAddress() == 0) {
    uint32_t fallback = 0;
    CNetAdapters::ParseIpv4(kFallbackAddress, &fallback);
    server.SetAdapterAddress(fallback);
  }
  std::string folder;
  if (!ProgramFolder(&folder)) return -1;
  const std::string base = folder + "/" + kFolderName + "/";
  const std::string configPath = base + kConfigName;
  const std::string programPath = base + kProgramName;

  // Deleting first means the rewritten file holds only the entries below, with no keys left from
  // an earlier file.
  std::remove(configPath.c_str());
  KillProcessByName(kProgramName);

  const std::string pool = CNetAdapters::FormatIpv4(server.AdapterAddress()) + "-255";
  struct Entry {
    const char* section;
    const char* key;
    std::string value;
  };
  const Entry entries[] = {
      {"General", "SUBNETMASK", "255.255.255.0"},
      {"General", "NODETYPE", "8"},
      {"General", "LEASETIME", "86400"},
      {"Settings", "Trace", "1"},
      {"Settings", "IPPOOL_1", pool},
      {"Settings", "IgnoreUnknownClients", "1"},
      {"Settings", "InstallAsService", "1"},
  };
  // The program's folder is not made when missing (the writes then fail):
  // without it there is no program to read the file either.
  for (const Entry& e : entries) CProfileFile::WriteString(configPath, e.section, e.key, e.value);

  CProcess::StartDetached(programPath);
  hooks_.waitAfterStart();

  const WindowHandle window = CWindowBus::FindWindow(kWindowTitle);
  if (!window) return 0;
  // Only a result of 1 skips the command; 0 and the -1 of an unreachable service manager both send
  // it.
  if (IsDhcpServiceRunning() == 1) return 0;
  CWindowBus::SendMessage(window, kWmCommand, kStartCommand, 0);
  CWindowBus::SendMessage(window, kWmClose, 0, 0);
  return 0;
}

int CExternalDhcp::IsDhcpServiceRunning() { return hooks_.serviceState(); }

int CExternalDhcp::KillProcessByName(const std::string& name) { return CProcess::KillByName(name); }

}  // namespace tevo
