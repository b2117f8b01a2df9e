#pragma once
// Keeps a server program started by a test or a bench on loopback: its
// discovery broadcast and its DHCP replies go to 127.0.0.1, its DHCP socket
// listens on a port the system picks, it sees one loopback adapter (from a
// list file) instead of the machine's, and its TQ_DHCP.ini lives in a folder
// of the caller's. Set before the server starts; the server inherits it.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace tevo::rig {

// The adapter list file the server reads: one wired adapter at 127.0.0.1.
inline constexpr const char kLoopbackAdapterLine[] = "Loopback test adapter, 02:00:00:00:00:01, 127.0.0.1, 255.0.0.0, 0.0.0.0\n";

// Points every network destination of a server started from now on at
// loopback. `configDir` must exist; the adapter list file is written there.
// `discoveryPort` and `dhcpClientPort` name where broadcasts and DHCP replies
// go (a port nobody listens on is fine). Returns false when the list file
// cannot be written.
inline bool SetLoopbackNetwork(const std::string& configDir, uint16_t discoveryPort = 9,
                               uint16_t dhcpClientPort = 9) {
  const std::string adapters = configDir + "/adapters.txt";
  std::FILE* f = std::fopen(adapters.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fputs(kLoopbackAdapterLine, f) >= 0;
  if (std::fclose(f) != 0 || !written) return false;
  setenv("TEVO_CONFIG_DIR", configDir.c_str(), 1);
  setenv("TEVO_ADAPTERS", adapters.c_str(), 1);
  setenv("TEVO_DISCOVERY_ADDR", "127.0.0.1", 1);
  setenv("TEVO_DISCOVERY_PORT", std::to_string(discoveryPort).c_str(), 1);
  setenv("TEVO_DHCP_PORT", "0", 1);
  setenv("TEVO_DHCP_REPLY_ADDR", "127.0.0.1", 1);
  setenv("TEVO_DHCP_CLIENT_PORT", std::to_string(dhcpClientPort).c_str(), 1);
  return true;
}

}  // namespace tevo::rig
