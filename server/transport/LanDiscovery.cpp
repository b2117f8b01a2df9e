#include "server/transport/LanDiscovery.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/Console.h"
#include "platform/NetAdapters.h"
#include "platform/Process.h"

namespace tevo {
namespace {

void PrintToStdout(const std::string& line) { CConsole::WriteLine(line); }

}  // namespace

static_assert(sizeof(CLanDiscovery::kSought) - 1 == 21, "the sought name is 21 characters");

CLanDiscovery::CLanDiscovery(CAdapterSelection& selection, const Ipv4Endpoint& destination)
    : selection_(selection), destination_(destination), printer_(PrintToStdout) {}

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
    // The limited broadcast leaves by the selected adapter's interface.
    const uint32_t out = destination_.address == kDefaultAddress ? selection_.SelectedInterface() : 0;
    if (socket_.SendTo(datagram_, kDatagramSize, destination_, out) == SOCK_OK) {
      sendFailing_ = false;
      return 0;
    }
    if (!sendFailing_) {
      sendFailing_ = true;
      char line[128];
      std::snprintf(line, sizeof line, "Discovery datagram cannot be sent to %s:%u\r\n",
                    CNetAdapters::FormatIpv4(destination_.address).c_str(),
                    static_cast<unsigned>(destination_.port));
      printer_(line);
    }
    return -1;
  }
  selection_.SelectAdapter();
  const uint32_t found = selection_.LanAddress();
  if (found != 0 && notifier_) notifier_(found);
  return 0;
}

void CLanDiscovery::SetLocalIpNotifier(LocalIpNotifier notifier) { notifier_ = std::move(notifier); }

void CLanDiscovery::SetPrinter(Printer printer) {
  printer_ = printer ? std::move(printer) : Printer(PrintToStdout);
}

}  // namespace tevo
