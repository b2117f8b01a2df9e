/*
 * Binds a UDP socket and waits for the server's discovery datagram, taking the server's address
 * from it. Open closes any earlier socket, clears both counters and binds; WaitForServer receives
 * until a datagram passes ParseDatagram or its one deadline runs out, counting good and ignored
 * datagrams. Stop shuts the socket down so that a pending receive ends and the wait returns false.
 */
#include "sim/DiscoveryListener.h"

#include <chrono>
#include <cstring>

namespace tevo::sim {
namespace {

// The text and its terminator at the start of every discovery datagram.
constexpr char kSeek[] = "TQFIND-TEVOCONTROLLER";
// sizeof counts the terminator, so 22 bytes are compared and a longer text in the same place
// counts as foreign.
constexpr size_t kSeekSize = sizeof kSeek;  // 21 characters and the 0

}  // namespace

CDiscoveryListener::~CDiscoveryListener() { socket_.Close(); }

DiscoveryParse CDiscoveryListener::ParseDatagram(const uint8_t* data, size_t length, uint32_t* address) {
  if (data == nullptr || length < kMinimumSize) return DiscoveryParse::kTooShort;
  if (std::memcmp(data, kSeek, kSeekSize) != 0) return DiscoveryParse::kForeign;
  uint32_t found;
  // memcpy allows the unaligned offset 24 and keeps the bytes in network order.
  std::memcpy(&found, data + kAddressOffset, 4);  // kept in network order
  if (found == 0) return DiscoveryParse::kNoAddress;
  *address = found;
  return DiscoveryParse::kOk;
}

bool CDiscoveryListener::Open(const Ipv4Endpoint& local) {
  socket_.Close();
  open_ = false;
  found_.store(0);
  ignored_.store(0);
  if (socket_.Create() != SOCK_OK) {
    lastError_ = "cannot create a UDP socket";
    return false;
  }
  socket_.SetReuseAddress(true);
  // A bind failure closes the socket again, so open_ stays false and WaitForServer refuses at
  // once.
  const int bound = socket_.Bind(local);
  if (bound != SOCK_OK) {
    lastError_ = "cannot bind the discovery port " + std::to_string(local.port) +
                 (bound == SOCK_IN_USE ? ": in use" : ": failed");
    socket_.Close();
    return false;
  }
  open_ = true;
  return true;
}

Ipv4Endpoint CDiscoveryListener::LocalEndpoint() const {
  Ipv4Endpoint e;
  if (open_) socket_.LocalEndpoint(&e);
  return e;
}

bool CDiscoveryListener::WaitForServer(uint32_t* address, int timeoutMs) {
  if (!open_) return false;
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so ignored datagrams do not extend the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Room for one byte more than the server sends, so nothing it sends is cut.
  uint8_t buffer[kDatagramSize + 1];
  for (;;) {
    // Recomputed on every pass: with 1000 ms and a foreign datagram after 300 ms, the next receive
    // waits about 700 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    socket_.SetReceiveTimeout(static_cast<int>(left));  // left >= 1: never "without limit"
    size_t got = 0;
    const int r = socket_.RecvFrom(buffer, sizeof buffer, &got);
    // Time-out and a closed socket (as after Stop) end the wait; any other receive error is
    // retried until the deadline.
    if (r == SOCK_TIMEOUT || r == SOCK_CLOSED) return false;
    if (r != SOCK_OK) continue;
    if (ParseDatagram(buffer, got, address) == DiscoveryParse::kOk) {
      found_.fetch_add(1);
      return true;
    }
    ignored_.fetch_add(1);
  }
}

void CDiscoveryListener::Stop() { socket_.Shutdown(); }

}  // namespace tevo::sim
