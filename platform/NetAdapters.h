#pragma once
// The PC's network adapters, in the order the system lists them: a
// description, the hardware address, the first IPv4 address with its mask,
// and the first gateway. Loopback interfaces are not adapters.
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

  static constexpr size_t kMaxHardwareBytes = 8;
};

class CNetAdapters {
 public:
  static constexpr const char kListFileVariable[] = "TEVO_ADAPTERS";

  // The list of the file named by TEVO_ADAPTERS when it is set, else the
  // system's. On failure *adapters is left empty.
  static int List(std::vector<NetAdapter>* adapters);
  // The system's list (implemented per OS).
  static int ListSystem(std::vector<NetAdapter>* adapters);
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
