// The system's adapter list on Linux: interfaces in index order from
// if_nameindex, their first IPv4 address and mask from getifaddrs, hardware
// address, driver, alias, wireless mark and the device behind the interface
// from <sysfs>/class/net, and the gateway from the routing table in /proc.
//
// Only interfaces with a device behind them are the PC's adapters: virtual
// ones (bridges, veth pairs, tun, WireGuard, PPP) would otherwise win the
// choice of the LAN address and move the DHCP pool with it. TEVO_INTERFACES
// names the interfaces by hand instead.

#include "platform/NetAdapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace tevo {
namespace {

constexpr const char kDefaultSysfsRoot[] = "/sys";

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// Whether something is there: a dangling link counts, since only presence
// is asked.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string DriverName(const std::string& netClass, const std::string& ifname) {
  char target[PATH_MAX];
  const std::string link = netClass + ifname + "/device/driver";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  const std::string path(target, size_t(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Description(const std::string& netClass, const std::string& ifname) {
  std::string text = DriverName(netClass, ifname);
  const std::string alias = ReadFirstLine(netClass + ifname + "/ifalias");
  const std::string label = alias.empty() ? ifname : alias;
  text = text.empty() ? label : text + " " + label;
  if (Exists(netClass + ifname + "/wireless") || Exists(netClass + ifname + "/phy80211")) {
    text += " Wireless";
  }
  return text;
}

std::vector<uint8_t> HardwareAddress(const std::string& netClass, const std::string& ifname) {
  std::vector<uint8_t> bytes;
  const std::string text = ReadFirstLine(netClass + ifname + "/address");
  // "aa:bb:cc:dd:ee:ff": two digits and a ':' per byte.
  for (size_t i = 0; i + 2 <= text.size() && bytes.size() < NetAdapter::kMaxHardwareBytes; i += 3) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) break;
    bytes.push_back(uint8_t(value));
  }
  return bytes;
}

// The first gateway of each interface: the default route's, else the first
// route through a gateway. The table prints the raw network-order value in
// hexadecimal, so reading it back gives the same value in memory. The
// calling thread's table is read: a thread may have entered another network
// namespace than the process's first thread.
std::map<std::string, uint32_t> Gateways() {
  std::map<std::string, uint32_t> defaults;
  std::map<std::string, uint32_t> others;
  std::ifstream in("/proc/thread-self/net/route");
  if (!in) in.open("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string ifname;
    std::string destination;
    std::string gateway;
    std::string flags;
    if (!(fields >> ifname >> destination >> gateway >> flags)) continue;
    const uint32_t gw = uint32_t(std::strtoul(gateway.c_str(), nullptr, 16));
    const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (gw == 0 || !(f & RTF_GATEWAY)) continue;
    if (std::strtoul(destination.c_str(), nullptr, 16) == 0) defaults.emplace(ifname, gw);
    others.emplace(ifname, gw);
  }
  for (const auto& [ifname, gw] : others) defaults.emplace(ifname, gw);
  return defaults;
}

// "eth0, eth1" into its names; blanks around a name and empty names dropped.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    size_t begin = pos;
    size_t end = comma;
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (end > begin) names.push_back(text.substr(begin, end - begin));
    pos = comma + 1;
  }
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

int CNetAdapters::ListSystem(std::vector<NetAdapter>* adapters) {
  const char* chosen = std::getenv(kInterfacesVariable);
  const char* root = std::getenv(kSysfsRootVariable);
  return ListSystem(adapters, chosen ? SplitNames(chosen) : std::vector<std::string>(),
                    root && *root ? root : kDefaultSysfsRoot);
}

int CNetAdapters::ListSystem(std::vector<NetAdapter>* adapters, const std::vector<std::string>& chosen,
                             const std::string& sysfsRoot) {
  if (!adapters) return ADAPTERS_FAILED;
  const std::string netClass = sysfsRoot + "/class/net/";
  adapters->clear();
  ifaddrs* addrs = nullptr;
  if (getifaddrs(&addrs) != 0) return ADAPTERS_FAILED;
  struct if_nameindex* names = if_nameindex();
  if (!names) {
    freeifaddrs(addrs);
    return ADAPTERS_FAILED;
  }
  const std::map<std::string, uint32_t> gateways = Gateways();
  for (const struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) {
    const std::string ifname = n->if_name;
    // Chosen by hand: exactly the interfaces named, whatever they are.
    // Otherwise: only those with a device behind them.
    if (chosen.empty() ? !Exists(netClass + ifname + "/device") : !Contains(chosen, ifname)) continue;
    NetAdapter adapter;
    bool loopback = false;
    bool haveAddress = false;
    for (const ifaddrs* a = addrs; a; a = a->ifa_next) {
      if (!a->ifa_name || ifname != a->ifa_name) continue;
      if (a->ifa_flags & IFF_LOOPBACK) loopback = true;
      if (!haveAddress && a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
        adapter.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask) {
          adapter.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        }
        haveAddress = true;
      }
    }
    if (loopback && chosen.empty()) continue;
    adapter.description = Description(netClass, ifname);
    adapter.hardware = HardwareAddress(netClass, ifname);
    adapter.interfaceName = ifname;
    adapter.interfaceIndex = n->if_index;
    const auto gw = gateways.find(ifname);
    if (gw != gateways.end()) adapter.gateway = gw->second;
    adapters->push_back(std::move(adapter));
  }
  if_freenameindex(names);
  freeifaddrs(addrs);
  return ADAPTERS_OK;
}

}  // namespace tevo
