/*
 * Obtains a DHCP lease over UDP through a DISCOVER/OFFER and then REQUEST/ACK exchange. Open
 * creates and binds the socket on first use and refuses a non-loopback server unless allowRemote
 * is set. Acquire builds each message into message_ and sends it up to `attempts` times.
 * AwaitReply keeps only datagrams whose xid, MAC and message type match and counts every other
 * datagram in ignored_. Offer values seed the lease, and the ACK overrides the mask and lease time
 * only when it carries them.
 */
#include "sim/DhcpClient.h"

#include <chrono>
#include <cstring>
#include <random>

namespace tevo::sim {
namespace {

using Clock = std::chrono::steady_clock;

std::string EndpointText(const Ipv4Endpoint& e) {
  return CDhcpMessage::FormatAddress(e.address) + ":" + std::to_string(e.port);
}

}  // namespace

CDhcpClient::CDhcpClient(Options options) : options_(options) {}

CDhcpClient::~CDhcpClient() { socket_.Close(); }

bool CDhcpClient::IsLoopback(uint32_t address) {
  // Takes the first byte in memory as the first octet, so this test expects the address in network
  // byte order.
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  return b[0] == 127;
}

bool CDhcpClient::Open() {
  // Safe to call again: once the socket is bound, later calls do nothing.
  if (opened_) return true;
  if (!options_.allowRemote && !IsLoopback(options_.server.address)) {
    lastError_ = "DHCP server " + EndpointText(options_.server) +
                 " is not a loopback address (127.0.0.0/8); pass --allow-remote to send elsewhere";
    return false;
  }
  if (socket_.Create() != SOCK_OK) {
    lastError_ = "cannot create a UDP socket";
    return false;
  }
  // Lets the client share the client port with another DHCP client of this
  // machine; broadcast replies reach both.
  socket_.SetReuseAddress(true);
  // Broadcast is enabled only for a non-loopback server.
  if (!IsLoopback(options_.server.address)) socket_.SetBroadcast(true);
  const int bound = socket_.Bind(options_.local);
  if (bound != SOCK_OK) {
    lastError_ = "cannot bind " + EndpointText(options_.local) +
                 (bound == SOCK_IN_USE             ? ": in use"
                  : options_.local.port != 0 && options_.local.port < 1024 ? ": refused (ports below 1024 need privileges)"
                                                                           : ": failed");
    socket_.Close();
    return false;
  }
  opened_ = true;
  return true;
}

Ipv4Endpoint CDhcpClient::LocalEndpoint() const {
  Ipv4Endpoint e;
  if (opened_) socket_.LocalEndpoint(&e);
  return e;
}

bool CDhcpClient::AwaitReply(uint32_t xid, uint8_t typeA, uint8_t typeB, int timeoutMs,
                                          DhcpReply* reply) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buffer[1500];
  for (;;) {
    // The time left is recomputed on each pass, so datagrams that are ignored do not stretch the
    // total wait beyond timeoutMs.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    socket_.SetReceiveTimeout(static_cast<int>(left));  // left >= 1: never "without limit"
    size_t got = 0;
    const int r = socket_.RecvFrom(buffer, sizeof buffer, &got);
    if (r == SOCK_TIMEOUT || r == SOCK_CLOSED) return false;
    if (r != SOCK_OK) continue;  // e.g. an ICMP error reported on the socket: keep waiting
    DhcpReply candidate;
    if (CDhcpMessage::ParseReply(buffer, got, &candidate) != DhcpParse::kOk || candidate.xid != xid ||
        candidate.mac != options_.mac || (candidate.type != typeA && candidate.type != typeB)) {
      // Datagrams that fail to parse or match are counted and skipped; waiting continues until the
      // deadline.
      ignored_.fetch_add(1);
      continue;
    }
    *reply = candidate;
    return true;
  }
}

DhcpResult CDhcpClient::Acquire(DhcpLease* lease) {
  DhcpLease scratch;
  DhcpLease& out = lease != nullptr ? *lease : scratch;
  out = DhcpLease{};
  // If Open failed because of the loopback rule, the result is kRefused; otherwise the socket
  // itself failed.
  if (!Open()) return options_.allowRemote || IsLoopback(options_.server.address) ? DhcpResult::kSocketError
                                                                                    : DhcpResult::kRefused;
  uint32_t xid = options_.xid;
  // An xid of 0 means choose a random non-zero one; 0 is redrawn until it is avoided.
  if (xid == 0) {
    std::random_device rd;
    while (xid == 0) xid = rd();
  }
  // An attempts value of 0 or less still gives one try.
  const int attempts = options_.attempts > 0 ? options_.attempts : 1;

  DhcpReply offer;
  bool offered = false;
  CDhcpMessage::BuildDiscover(options_.mac, xid, options_.mark, &message_);
  // Each attempt resends the DISCOVER and waits up to replyTimeoutMs for an OFFER; a send failure
  // ends the exchange at once.
  for (int i = 0; i < attempts && !offered; ++i) {
    if (socket_.SendTo(message_.data(), message_.size(), options_.server) != SOCK_OK) {
      lastError_ = "cannot send to " + EndpointText(options_.server);
      return DhcpResult::kSocketError;
    }
    offered = AwaitReply(xid, DHCP_OFFER, DHCP_OFFER, options_.replyTimeoutMs, &offer);
  }
  if (!offered) return DhcpResult::kNoOffer;
  out.offered = offer.yiaddr;
  // A serverId of 0 stands for an offer without a server identifier, and is passed as such to the
  // REQUEST.
  out.serverId = offer.hasServerId ? offer.serverId : 0;
  out.mask = offer.mask;
  out.leaseSeconds = offer.leaseSeconds;

  CDhcpMessage::BuildRequest(options_.mac, xid, offer.yiaddr, out.serverId, options_.mark, &message_);
  for (int i = 0; i < attempts; ++i) {
    if (socket_.SendTo(message_.data(), message_.size(), options_.server) != SOCK_OK) {
      lastError_ = "cannot send to " + EndpointText(options_.server);
      return DhcpResult::kSocketError;
    }
    DhcpReply answer;
    // No ACK or NAK in time means the REQUEST is resent; a NAK ends the exchange immediately.
    if (!AwaitReply(xid, DHCP_ACK, DHCP_NAK, options_.replyTimeoutMs, &answer)) continue;
    if (answer.type == DHCP_NAK) return DhcpResult::kNak;
    out.address = answer.yiaddr;
    // The mask and lease time from the offer stay unless the ACK carries its own.
    if (answer.hasMask) out.mask = answer.mask;
    if (answer.hasLease) out.leaseSeconds = answer.leaseSeconds;
    return DhcpResult::kAcknowledged;
  }
  return DhcpResult::kTimeout;
}

const char* CDhcpClient::ResultText(DhcpResult result) {
  switch (result) {
    case DhcpResult::kAcknowledged:
      return "acknowledged";
    case DhcpResult::kNoOffer:
      return "no offer";
    case DhcpResult::kNak:
      return "refused (NAK)";
    case DhcpResult::kTimeout:
      return "no answer to the request";
    case DhcpResult::kRefused:
      return "destination refused: not a loopback address";
    case DhcpResult::kSocketError:
      return "socket error";
  }
  // Reached only for a value outside the enum's listed cases.
  return "?";
}

}  // namespace tevo::sim
