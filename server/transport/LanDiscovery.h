#pragma once
// The discovery broadcast that lets controllers on the LAN find the PC.
// Once a second (the main window's timer) the server sends a fixed 100-byte
// datagram naming what is sought, "TQFIND-TEVOCONTROLLER", and carrying the
// PC's LAN address, to which a controller then connects over TCP. The
// broadcaster only sends; it never reads from its socket.
//
// The LAN address is the one chosen by the DHCP server's adapter selection.
// While it is unknown, each tick re-runs the selection instead of sending,
// and the tick that finds the address reports it through the local-IP
// notifier; the next tick sends.
//
// The destination is 255.255.255.255:11502 unless moved by
// TEVO_DISCOVERY_ADDR / TEVO_DISCOVERY_PORT (tests point it at loopback).
// The socket is bound to any local address and a port the system picks, so
// that a listener on the same machine can hold the discovery port.
//
// A datagram to 255.255.255.255 leaves by the interface of the selected
// adapter, the one the LAN address belongs to: left to the routes it would
// leave by the default route's interface, which on a PC with a second
// network card is not the controllers' LAN (and with no default route it
// would not leave at all). Other destinations, and an adapter whose
// interface is unknown, go where the routes say. A failed send is reported
// by one console line, and again only after a send has worked in between.
//
// Thread rules: Discovery_Open, Discovery_Send, SetLocalIpNotifier and
// SetPrinter run on one thread (the window thread). The notifier and the
// printer are called on that thread, from inside Discovery_Send. The adapter
// selection may be used by other threads meanwhile; it guards itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/TcpSocket.h"
#include "platform/UdpSocket.h"
#include "server/dhcp/AdapterSelection.h"

namespace tevo {

class CLanDiscovery {
 public:
  static constexpr uint16_t kDefaultPort = 11502;  // DISCOVERY_PORT
  static constexpr uint32_t kDefaultAddress = 0xFFFFFFFFu;  // 255.255.255.255
  static constexpr const char kAddressVariable[] = "TEVO_DISCOVERY_ADDR";
  static constexpr const char kPortVariable[] = "TEVO_DISCOVERY_PORT";
  static constexpr size_t kDatagramSize = 100;
  static constexpr const char kSought[] = "TQFIND-TEVOCONTROLLER";
  static constexpr size_t kAddressOffset = 24;

  // Called with the LAN address (network order in memory) when a tick has
  // found it.
  using LocalIpNotifier = std::function<void(uint32_t address)>;
  // Writes a line to the console (standard output by default).
  using Printer = std::function<void(const std::string& line)>;

  // `selection` (the DHCP server's) must outlive this object. Nothing is
  // opened until Discovery_Open.
  CLanDiscovery(CAdapterSelection& selection, const Ipv4Endpoint& destination);
  CLanDiscovery(const CLanDiscovery&) = delete;
  CLanDiscovery& operator=(const CLanDiscovery&) = delete;

  // The destination from TEVO_DISCOVERY_ADDR (a dotted quad) and
  // TEVO_DISCOVERY_PORT (1 to 65535); a variable that is unset or does not
  // hold a valid value leaves its default.
  static Ipv4Endpoint ConfiguredDestination();
  // The 100 bytes sent for `lanAddress` (network order in memory): the
  // sought name and its terminator at offset 0, the address at offset 24,
  // zero elsewhere.
  static void BuildDatagram(uint32_t lanAddress, uint8_t (&out)[kDatagramSize]);

  // Creates the socket, allows broadcasting and binds it to 0.0.0.0 with a
  // port the system picks. When the socket cannot be created it stays
  // invalid and every tick fails; a refused option or bind is not reported.
  void Discovery_Open();
  // One tick. The LAN address known: sends one datagram and returns 0, or -1
  // when the send failed. Unknown: re-runs the adapter selection, notifies
  // when it now has an address, sends nothing and returns 0. -1 at once when
  // the socket is invalid (also before Discovery_Open).
  int Discovery_Send();

  void SetLocalIpNotifier(LocalIpNotifier notifier);
  // Where the line about failed sends goes; an empty printer restores
  // standard output.
  void SetPrinter(Printer printer);

  bool IsOpen() const { return socket_.IsOpen(); }
  const Ipv4Endpoint& Destination() const { return destination_; }

 private:
  CAdapterSelection& selection_;
  Ipv4Endpoint destination_;
  CUdpSocket socket_;
  LocalIpNotifier notifier_;
  Printer printer_;
  bool sendFailing_ = false;  // the last send failed and was reported
  uint8_t datagram_[kDatagramSize] = {};  // built in place, no allocation per tick
};

}  // namespace tevo
