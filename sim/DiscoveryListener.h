#pragma once
// How a controller card finds the server: it listens on the discovery port
// for the server's datagram "TQFIND-TEVOCONTROLLER\0" and takes the server's
// IPv4 address from bytes 24..27 (network order), then connects there over
// TCP.
//
// The server sends 100 bytes; the listener reads only the 28 it needs and
// ignores (and counts) anything shorter, anything with another text, and a
// datagram naming the address 0.0.0.0.
//
// Threads: WaitForServer runs on one thread at a time; Stop may be called
// from any other thread while it waits and makes it return false at once.
// Open and the destructor must not run while another thread uses the object.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/TcpSocket.h"
#include "platform/UdpSocket.h"

namespace tevo::sim {

// What ParseDatagram made of one datagram.
enum class DiscoveryParse {
  kOk,
  kTooShort,   // fewer than 28 bytes
  kForeign,    // the first 22 bytes are not "TQFIND-TEVOCONTROLLER\0"
  kNoAddress,  // the address is 0.0.0.0
};

class CDiscoveryListener {
 public:
  static constexpr uint16_t kDefaultPort = 11502;
  static constexpr size_t kDatagramSize = 100;
  static constexpr size_t kAddressOffset = 24;
  static constexpr size_t kMinimumSize = kAddressOffset + 4;

  CDiscoveryListener() = default;
  ~CDiscoveryListener();
  CDiscoveryListener(const CDiscoveryListener&) = delete;
  CDiscoveryListener& operator=(const CDiscoveryListener&) = delete;

  // Binds a UDP socket with SO_REUSEADDR (so several listeners of this
  // machine share the port and each receives the broadcasts) to `local`
  // (0.0.0.0:11502 for the real thing). False with LastError() set.
  bool Open(const Ipv4Endpoint& local);
  // The bound endpoint (the port the system chose when 0 was asked).
  Ipv4Endpoint LocalEndpoint() const;

  // Waits up to timeoutMs (>= 1) for a good discovery datagram and stores
  // the server's address (network order) in *address. False on time-out,
  // after Stop, or when not open; *address is then unchanged.
  bool WaitForServer(uint32_t* address, int timeoutMs);
  // Wakes a waiting WaitForServer; every later one returns false.
  void Stop();

  // Good datagrams taken, and datagrams ignored, since Open.
  size_t Found() const { return found_.load(); }
  size_t Ignored() const { return ignored_.load(); }
  std::string LastError() const { return lastError_; }

  // Reads one datagram of `length` bytes; *address is set only on kOk.
  static DiscoveryParse ParseDatagram(const uint8_t* data, size_t length, uint32_t* address);

 private:
  CUdpSocket socket_;
  bool open_ = false;
  std::atomic<size_t> found_{0};
  std::atomic<size_t> ignored_{0};
  std::string lastError_;
};

}  // namespace tevo::sim
