#pragma once
// The server's end of a DHCP exchange, written in the tests: replies built
// by hand the way the server builds them, and a scripted responder on a
// loopback UDP socket that answers each request as a test says, to the
// request's sender.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetAdapters.h"
#include "platform/UdpSocket.h"

namespace tevo::sim::test {

using Bytes = std::vector<uint8_t>;

inline uint32_t Ip(const char* dotted) {
  uint32_t a = 0;
  CNetAdapters::ParseIpv4(dotted, &a);
  return a;
}

inline Ipv4Endpoint LoopbackEndpoint(uint16_t port) { return Ipv4Endpoint{Ip("127.0.0.1"), port}; }

// A reply to `request` as the server writes one: the request's first 240
// bytes, op 2, yiaddr, siaddr 255.255.255.255, then for OFFER/ACK the options
// 53, 1 (255.255.255.0), 46 (8), 51 (86400), 54 (serverId) and END (265
// bytes), for NAK 53 = 6 and END (244 bytes).
inline Bytes ServerReply(const Bytes& request, uint8_t type, uint32_t yiaddr, uint32_t serverId) {
  Bytes r(request.begin(), request.begin() + 240);
  r[0] = 2;
  if (type == 6) yiaddr = 0;
  std::memcpy(&r[16], &yiaddr, 4);
  r[20] = r[21] = r[22] = r[23] = 0xFF;
  auto add = [&r](std::initializer_list<uint8_t> bytes) { r.insert(r.end(), bytes); };
  add({53, 1, type});
  if (type != 6) {
    uint8_t id[4];
    std::memcpy(id, &serverId, 4);
    add({1, 4, 255, 255, 255, 0});
    add({46, 1, 8});
    add({51, 4, 0x00, 0x01, 0x51, 0x80});
    add({54, 4, id[0], id[1], id[2], id[3]});
  }
  r.push_back(255);
  return r;
}

// The value of option `code` in a request, walking from byte 240; empty when
// absent.
inline Bytes RequestOption(const Bytes& m, uint8_t code) {
  for (size_t at = 240; at + 1 < m.size() && m[at] != 255;) {
    if (m[at] == 0) {
      ++at;
      continue;
    }
    const size_t len = m[at + 1];
    if (at + 2 + len > m.size()) break;
    if (m[at] == code) return Bytes(m.begin() + at + 2, m.begin() + at + 2 + len);
    at += 2 + len;
  }
  return {};
}

// Answers every datagram that arrives on 127.0.0.1:<port> with what the
// script returns for it (request bytes, 0-based index of the request),
// sent to the request's sender.
class CScriptedDhcpServer {
 public:
  using Script = std::function<std::vector<Bytes>(const Bytes& request, int index)>;

  explicit CScriptedDhcpServer(Script script) : script_(std::move(script)) {
    if (socket_.Create() != SOCK_OK || socket_.Bind(LoopbackEndpoint(0)) != SOCK_OK ||
        socket_.LocalEndpoint(&endpoint_) != SOCK_OK)
      return;
    thread_ = std::thread([this] { Run(); });
  }
  ~CScriptedDhcpServer() {
    socket_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  Ipv4Endpoint endpoint() const { return endpoint_; }
  bool ok() const { return thread_.joinable(); }

  std::vector<Bytes> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    uint8_t buffer[1500];
    for (int index = 0;; ++index) {
      size_t got = 0;
      Ipv4Endpoint from;
      if (socket_.RecvFrom(buffer, sizeof buffer, &got, &from) != SOCK_OK) return;
      const Bytes request(buffer, buffer + got);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      if (request.size() < 240) continue;
      for (const Bytes& reply : script_(request, index)) socket_.SendTo(reply.data(), reply.size(), from);
    }
  }

  Script script_;
  CUdpSocket socket_;
  Ipv4Endpoint endpoint_;
  mutable std::mutex mutex_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

// The usual script: an OFFER of `offered` to a DISCOVER (type 1) and an ACK
// of the requested address to a REQUEST (type 3), server id `serverId`.
inline CScriptedDhcpServer::Script OfferThenAck(uint32_t offered, uint32_t serverId) {
  return [=](const Bytes& m, int) -> std::vector<Bytes> {
    const Bytes type = RequestOption(m, 53);
    if (type == Bytes{1}) return {ServerReply(m, 2, offered, serverId)};
    if (type == Bytes{3}) {
      const Bytes r = RequestOption(m, 50);
      uint32_t requested = 0;
      if (r.size() == 4) std::memcpy(&requested, r.data(), 4);
      return {ServerReply(m, 5, requested, serverId)};
    }
    return {};
  };
}

}  // namespace tevo::sim::test
