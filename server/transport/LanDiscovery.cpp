#include "server/transport/LanDiscovery.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/NetAdapters.h"
#include "platform/Process.h"

namespace tevo {

static_assert(sizeof(CLanDiscovery::kSought) - 1 == 21, "the sought name is 21 characters");

CLanDiscovery::CLanDiscovery(CAdapterSelection& selection, const Ipv4Endpoint& destination)
    : selection_(selection), destination_(destination) {}

Ipv4Endpoint CLanDiscovery::ConfiguredDestination() {
  Ipv4Endpoint destination{kDefaultAddress, kDefaultPort};
  const std::string address = CProcess::Env(kAddressVariable);
  uint32_t parsed = 0;
  if (!address.empty() && CNetAdapters::ParseIpv4(address, &parsed)) destination.address = parsed;
  const std::string port = CProcess::Env(kPortVariable);
  if (!port.empty() && port[0] >= '0' && port[0] <= '9') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(port.c_str(), &end, 10);
    if (end && *end == '\0' && value >= 1 && value <= 65535) {
      destination.port = static_cast<uint16_t>(value);
    }
  }
  return destination;
}

void CLanDiscovery::BuildDatagram(uint32_t lanAddress, uint8_t (&out)[kDatagramSize]) {
  std::memset(out, 0, kDatagramSize);
  // The name with its terminator; bytes 22 and 23 stay zero.
  std::memcpy(out, kSought, sizeof kSought);
  // Network order in memory: the first octet lands at offset 24.
  std::memcpy(out + kAddressOffset, &lanAddress, sizeof lanAddress);
}

void CLanDiscovery::Discovery_Open() {
  if (socket_.Create() != SOCK_OK) return;
  // Neither result is checked: a refused option shows as a failed send.
  socket_.SetBroadcast(true);
  socket_.Bind(Ipv4Endpoint{0, 0});
}

int CLanDiscovery::Discovery_Send() {
  if (!socket_.IsOpen()) return -1;
  const uint32_t address = selection_.LanAddress();
  if (address != 0) {
    BuildDatagram(address, datagram_);
    return socket_.SendTo(datagram_, kDatagramSize, destination_) == SOCK_OK ? 0 : -1;
  }
  selection_.SelectAdapter();
  const uint32_t found = selection_.LanAddress();
  if (found != 0 && notifier_) notifier_(found);
  return 0;
}

void CLanDiscovery::SetLocalIpNotifier(LocalIpNotifier notifier) { notifier_ = std::move(notifier); }

}  // namespace tevo
