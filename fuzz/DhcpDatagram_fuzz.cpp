// Fuzz target: the DHCP server's handling of one received datagram, with the
// PC's LAN address known and unknown. Every read must stay inside the bytes
// given, and a reply must fit its buffer.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/NetAdapters.h"
#include "server/dhcp/DhcpServer.h"

namespace {

// Removes the servers' configuration folders when the fuzzer ends.
struct Folders {
  std::vector<std::string> paths;
  ~Folders() {
    std::error_code ec;
    for (const std::string& p : paths) std::filesystem::remove_all(p, ec);
  }
};
Folders folders;

// The lease file is saved on every ACK: kept in memory (/dev/shm) where
// there is one, so that disk flushes do not slow the runs down.
tevo::CDhcpServer* MakeServer(const char* name, uint32_t address) {
  std::error_code ec;
  const std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm/" : "/tmp/";
  std::string pattern = base + name;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* folder = mkdtemp(buffer.data());
  if (folder == nullptr) abort();
  folders.paths.push_back(folder);
  tevo::DhcpSettings settings;
  settings.configFolder = folder;
  settings.listenPort = 0;
  tevo::NetAdapter own{"Wired", {0x02, 0, 0, 0, 0, 0x01}, address, address ? 0x00FFFFFFu : 0u, 0};
  auto* server = new tevo::CDhcpServer(settings, [own](std::vector<tevo::NetAdapter>* out) {
    out->assign(1, own);
    return int(tevo::ADAPTERS_OK);
  });
  server->SetPrinter([](const std::string&) {});
  server->SetConsole(true);
  server->Adapters().SelectAdapter();
  uint8_t mac[6];
  server->Adapters().SelectedHardware(mac);
  server->Ini().LoadConfig(server->Adapters().LanAddress(), mac, &server->MutableLeases());
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tevo::CDhcpServer* known = MakeServer("dhcp-fuzz-known.XXXXXX", 0x0107A8C0);
  static tevo::CDhcpServer* unknown = MakeServer("dhcp-fuzz-unknown.XXXXXX", 0);
  // An exact-size copy, so that a read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  for (tevo::CDhcpServer* server : {known, unknown}) {
    const size_t reply = server->Dhcp_HandleDatagram(copy.data(), copy.size());
    if (reply != 0 && reply != 244 && reply != 265) abort();
  }
  return 0;
}
