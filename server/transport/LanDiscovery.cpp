#include "server/transport/LanDiscovery.h"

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
  // A destination needs a real port: 0 is not one.
  destination.port = CProcess::EnvPort(kPortVariable, kDefaultPort, false);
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
