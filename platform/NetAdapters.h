#pragma once
// The PC's network adapters, in the order the system lists them: a
// description, the hardware address, the first IPv4 address with its mask,
// and the first gateway. Loopback interfaces are not adapters (unless named
// by hand, below).
//
// On Linux the system's list holds only interfaces with a device behind them
// (<sysfs>/class/net/<name>/device): bridges, veth pairs, tun and WireGuard
// interfaces and the like are no adapters of the PC. TEVO_INTERFACES
// (comma-separated interface names) chooses them by hand instead: then the
// list holds exactly those interfaces, in the system's order, device or not.
// The sysfs root is TEVO_SYSFS_ROOT (default /sys), so tests can build a
// fixture tree of /sys/class/net.
//
// TEVO_ADAPTERS names a file that is read instead of the system's list, so
// that tests decide what the PC looks like. One adapter per line:
//
//   description, hardware address, address, mask, gateway
//
// The last four fields are the ones after the last four commas, so the
// description may hold commas itself. The hardware address is hexadecimal
// bytes separated by ':' or '-' (at most 8 bytes, may be empty); the IPv4
// fields are dotted quads, an empty field meaning 0.0.0.0. Blank lines and
// lines starting with '#' are skipped.
//
// Thread rules: every call is independent and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevo {

enum NetAdapterResult : int {
  ADAPTERS_OK = 0,
  ADAPTERS_FAILED = -1,  // the system query failed, or the list file cannot be read
  ADAPTERS_BAD_LINE = -2,  // a line of the list file cannot be understood
};

struct NetAdapter {
  // The adapter's description. On Linux, which has none: the driver name and
  // the interface alias (or name), with "Wireless" added for wireless ones.
  std::string description;
  std::vector<uint8_t> hardware;  // at most kMaxHardwareBytes bytes
  // IPv4 values in network order in memory (as inet_addr gives them); 0 when
  // the adapter has none.
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
  // The system's interface behind the adapter: its name and index. Empty and
  // 0 where unknown (adapters read from a list file).
  std::string interfaceName = {};
  uint32_t interfaceIndex = 0;

  static constexpr size_t kMaxHardwareBytes = 8;
};

class CNetAdapters {
 public:
  static constexpr const char kListFileVariable[] = "TEVO_ADAPTERS";
  static constexpr const char kInterfacesVariable[] = "TEVO_INTERFACES";
  static constexpr const char kSysfsRootVariable[] = "TEVO_SYSFS_ROOT";

  // The list of the file named by TEVO_ADAPTERS when it is set, else the
  // system's. On failure *adapters is left empty.
  static int List(std::vector<NetAdapter>* adapters);
  // The system's list (implemented per OS), with the interfaces chosen by
  // TEVO_INTERFACES (names separated by commas, blanks around them ignored)
  // and the sysfs root of TEVO_SYSFS_ROOT.
  static int ListSystem(std::vector<NetAdapter>* adapters);
  // The same with the choice and the root given: `chosen` empty means every
  // interface with a device behind it; `sysfsRoot` (without a trailing '/')
  // is where Linux reads /sys, and means nothing to other systems.
  static int ListSystem(std::vector<NetAdapter>* adapters, const std::vector<std::string>& chosen,
                        const std::string& sysfsRoot);
  // Reads a list file; on failure *adapters is left empty.
  static int ReadListFile(const std::string& path, std::vector<NetAdapter>* adapters);
  // Parses the text of a list file. On failure *adapters is left empty and
  // *badLine (if given) holds the 1-based number of the line refused.
  static int ParseList(const char* text, size_t length, std::vector<NetAdapter>* adapters,
                       int* badLine = nullptr);
  // A dotted quad ("192.168.0.1") as an address in network order. False for
  // anything else.
  static bool ParseIpv4(const std::string& text, uint32_t* address);
  // An address as a dotted quad, its first octet first.
  static std::string FormatIpv4(uint32_t address);
};

}  // namespace tevo
