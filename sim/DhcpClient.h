#pragma once
// A controller card's DHCP client, for tests, benches and the demo: one
// acquisition is DISCOVER, wait for an OFFER, REQUEST the offered address,
// wait for the ACK (or NAK), each step retried a few times.
//
// The server does not answer the sender: every reply goes to one configured
// destination (by default the broadcast address, client port 68). The
// client therefore receives on its own local endpoint and sends from the
// same socket; replies whose xid or hardware address is not its own are
// ignored and counted. Benches that drive many clients over one socket use
// CDhcpMessage directly.
//
// Network safety: a destination outside 127.0.0.0/8 (the default broadcast
// included) is refused unless Options::allowRemote.
//
// Threads: one thread at a time. Acquire blocks the caller for at most
// attempts x replyTimeoutMs per step.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/TcpSocket.h"
#include "platform/UdpSocket.h"
#include "sim/DhcpMessage.h"

namespace tevo::sim {

enum class DhcpResult {
  kAcknowledged,  // an ACK came: DhcpLease::address holds the address
  kNoOffer,       // no OFFER to any DISCOVER
  kNak,           // the server answered the REQUEST with a NAK
  kTimeout,       // an OFFER came, but no ACK or NAK to any REQUEST
  kRefused,       // the destination is not loopback and allowRemote is off
  kSocketError,   // the local endpoint could not be bound, or a send failed
};

// What one acquisition learned; fields of steps not reached stay 0.
struct DhcpLease {
  uint32_t offered = 0;   // yiaddr of the OFFER
  uint32_t address = 0;   // yiaddr of the ACK
  uint32_t serverId = 0;  // option 54 of the OFFER (0 when absent)
  uint32_t mask = 0;      // option 1 of the ACK (else of the OFFER)
  uint32_t leaseSeconds = 0;
};

class CDhcpClient {
 public:
  static constexpr uint16_t kServerPort = 67;
  static constexpr uint16_t kClientPort = 68;

  struct Options {
    Ipv4Endpoint server{0xFFFFFFFFu, kServerPort};  // where requests go
    Ipv4Endpoint local{0, kClientPort};             // where replies are received
    MacAddress mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    bool mark = true;  // carry option 102 with the controller mark
    bool allowRemote = false;
    uint32_t xid = 0;  // 0: a random one per acquisition
    int replyTimeoutMs = 1000;  // wait for each reply
    int attempts = 3;           // sends of each message
  };

  explicit CDhcpClient(Options options);
  ~CDhcpClient();
  CDhcpClient(const CDhcpClient&) = delete;
  CDhcpClient& operator=(const CDhcpClient&) = delete;

  // Creates and binds the socket (Acquire does it when needed). False with
  // LastError() set when the destination is refused or the bind fails.
  bool Open();
  // The bound local endpoint (port chosen by the system when 0 was asked).
  Ipv4Endpoint LocalEndpoint() const;

  // One acquisition. *lease (if given) gets what was learned, on failure too.
  DhcpResult Acquire(DhcpLease* lease = nullptr);

  // Datagrams received that were not the awaited reply (foreign xid or
  // hardware address, wrong type, unreadable).
  size_t IgnoredReplies() const { return ignored_.load(); }
  std::string LastError() const { return lastError_; }

  static bool IsLoopback(uint32_t address);
  static const char* ResultText(DhcpResult result);

 private:
  // Waits up to timeoutMs for a reply of one of the two types for this
  // client's xid and hardware address; false on time-out.
  bool AwaitReply(uint32_t xid, uint8_t typeA, uint8_t typeB, int timeoutMs, DhcpReply* reply);

  const Options options_;
  CUdpSocket socket_;
  bool opened_ = false;
  std::atomic<size_t> ignored_{0};
  std::string lastError_;
  std::vector<uint8_t> message_;
};

}  // namespace tevo::sim
