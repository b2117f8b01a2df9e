// The system's adapter list on Linux: interfaces in index order from
// if_nameindex, their first IPv4 address and mask from getifaddrs, hardware
// address, driver, alias and wireless mark from /sys/class/net, and the
// gateway from /proc/net/route.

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

const std::string kNetClass = "/sys/class/net/";

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string DriverName(const std::string& ifname) {
  char target[PATH_MAX];
  const std::string link = kNetClass + ifname + "/device/driver";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  const std::string path(target, size_t(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Description(const std::string& ifname) {
  std::string text = DriverName(ifname);
  const std::string alias = ReadFirstLine(kNetClass + ifname + "/ifalias");
  const std::string label = alias.empty() ? ifname : alias;
  text = text.empty() ? label : text + " " + label;
  if (Exists(kNetClass + ifname + "/wireless") || Exists(kNetClass + ifname + "/phy80211")) {
    text += " Wireless";
  }
  return text;
}

std::vector<uint8_t> HardwareAddress(const std::string& ifname) {
  std::vector<uint8_t> bytes;
  const std::string text = ReadFirstLine(kNetClass + ifname + "/address");
  // "aa:bb:cc:dd:ee:ff": two digits and a ':' per byte.
  for (size_t i = 0; i + 2 <= text.size() && bytes.size() < NetAdapter::kMaxHardwareBytes; i += 3) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) break;
    bytes.push_back(uint8_t(value));
  }
  return bytes;
}

// The first gateway of each interface: the default route's, else the first
// route through a gateway. /proc/net/route prints the raw network-order value
// in hexadecimal, so reading it back gives the same value in memory.
std::map<std::string, uint32_t> Gateways() {
  std::map<std::string, uint32_t> defaults;
  std::map<std::string, uint32_t> others;
  std::ifstream in("/proc/net/route");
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

}  // namespace

int CNetAdapters::ListSystem(std::vector<NetAdapter>* adapters) {
  if (!adapters) return ADAPTERS_FAILED;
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
    if (loopback) continue;
    adapter.description = Description(ifname);
    adapter.hardware = HardwareAddress(ifname);
    const auto gw = gateways.find(ifname);
    if (gw != gateways.end()) adapter.gateway = gw->second;
    adapters->push_back(std::move(adapter));
  }
  if_freenameindex(names);
  freeifaddrs(addrs);
  return ADAPTERS_OK;
}

}  // namespace tevo
