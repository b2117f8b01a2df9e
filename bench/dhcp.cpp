// The built-in DHCP server under load on loopback: 200 marked clients doing
// DISCOVER/OFFER, then full DISCOVER/OFFER/REQUEST/ACK exchanges, as fast as
// the server answers. Every ACK saves the lease table to TQ_DHCP.ini (a
// temporary file flushed to disk and renamed over the old one).
//
// Usage: dhcp [rounds]   (each round: every client once; default 20)
//
// The clients share one socket and keep a window of requests in flight; the
// figures are printed for one request at a time and for a window of 16.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/NetAdapters.h"
#include "platform/UdpSocket.h"
#include "server/dhcp/DhcpServer.h"
#include "sim/DhcpMessage.h"

namespace {

using Clock = std::chrono::steady_clock;
using tevo::sim::CDhcpMessage;
using tevo::sim::DhcpReply;
using tevo::sim::MacAddress;

constexpr int kClients = 200;

MacAddress ClientMac(int i) { return MacAddress{0x00, 0x1a, 0x2b, 0x00, uint8_t(i >> 8), uint8_t(i)}; }

struct Figures {
  long answers = 0;
  long resent = 0;
  double seconds = 0;
};

// Runs `rounds` rounds over all clients with at most `window` requests in
// flight. With `full`, each client's turn is DISCOVER, OFFER, REQUEST, ACK
// and an answer is an ACK; otherwise DISCOVER and OFFER.
bool Run(tevo::CUdpSocket& socket, const tevo::Ipv4Endpoint& server, int rounds, int window, bool full,
         Figures* figures) {
  struct Turn {
    int client;
    uint32_t xid;
    bool requesting;
    std::vector<uint8_t> sent;
  };
  std::deque<int> waiting;
  for (int r = 0; r < rounds; ++r)
    for (int c = 0; c < kClients; ++c) waiting.push_back(c);
  std::vector<Turn> inFlight;
  uint32_t nextXid = 1;
  std::vector<uint8_t> buffer(1500);
  const auto began = Clock::now();
  while (!waiting.empty() || !inFlight.empty()) {
    while (!waiting.empty() && int(inFlight.size()) < window) {
      Turn t{waiting.front(), nextXid++, false, {}};
      waiting.pop_front();
      CDhcpMessage::BuildDiscover(ClientMac(t.client), t.xid, true, &t.sent);
      if (socket.SendTo(t.sent.data(), t.sent.size(), server) != tevo::SOCK_OK) return false;
      inFlight.push_back(std::move(t));
    }
    size_t got = 0;
    const int result = socket.RecvFrom(buffer.data(), buffer.size(), &got);
    if (result == tevo::SOCK_TIMEOUT) {
      // A datagram was lost: send every request in flight again.
      for (const Turn& t : inFlight) socket.SendTo(t.sent.data(), t.sent.size(), server);
      figures->resent += long(inFlight.size());
      continue;
    }
    if (result != tevo::SOCK_OK) return false;
    DhcpReply reply;
    if (CDhcpMessage::ParseReply(buffer.data(), got, &reply) != tevo::sim::DhcpParse::kOk) continue;
    for (size_t i = 0; i < inFlight.size(); ++i) {
      Turn& t = inFlight[i];
      if (t.xid != reply.xid) continue;
      if (!t.requesting && reply.type == tevo::sim::DHCP_OFFER) {
        if (!full) {
          ++figures->answers;
          inFlight.erase(inFlight.begin() + long(i));
          break;
        }
        t.requesting = true;
        CDhcpMessage::BuildRequest(ClientMac(t.client), t.xid, reply.yiaddr, reply.serverId, true, &t.sent);
        if (socket.SendTo(t.sent.data(), t.sent.size(), server) != tevo::SOCK_OK) return false;
      } else if (t.requesting && reply.type == tevo::sim::DHCP_ACK) {
        ++figures->answers;
        inFlight.erase(inFlight.begin() + long(i));
      } else if (reply.type == tevo::sim::DHCP_NAK) {
        std::fprintf(stderr, "unexpected NAK for client %d\n", t.client);
        return false;
      }
      break;
    }
  }
  figures->seconds = std::chrono::duration<double>(Clock::now() - began).count();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char pattern[] = "/tmp/dhcpb.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;

  uint32_t loopback = 0;
  tevo::CNetAdapters::ParseIpv4("127.0.0.1", &loopback);
  tevo::CUdpSocket socket;
  tevo::Ipv4Endpoint clientAt{loopback, 0};
  if (socket.Create() != tevo::SOCK_OK || socket.Bind(clientAt) != tevo::SOCK_OK ||
      socket.LocalEndpoint(&clientAt) != tevo::SOCK_OK || socket.SetReceiveTimeout(1000) != tevo::SOCK_OK) {
    std::fprintf(stderr, "the client socket cannot be set up\n");
    return 1;
  }

  // The PC as the server sees it: one wired adapter at 10.77.0.1 (a list,
  // not a real interface); the replies go to the clients' socket.
  tevo::DhcpSettings settings;
  settings.configFolder = folder;
  settings.listenPort = 0;
  settings.replyTo = clientAt;
  tevo::NetAdapter own;
  own.description = "Bench wired adapter";
  own.hardware = {0x02, 0, 0, 0, 0, 0x01};
  tevo::CNetAdapters::ParseIpv4("10.77.0.1", &own.address);
  tevo::CNetAdapters::ParseIpv4("255.255.255.0", &own.mask);
  tevo::CDhcpServer server(settings, [own](std::vector<tevo::NetAdapter>* out) {
    out->assign(1, own);
    return int(tevo::ADAPTERS_OK);
  });
  server.SetPrinter([](const std::string&) {});
  server.Dhcp_Start();
  if (!server.IsRunning()) return 1;
  const tevo::Ipv4Endpoint serverAt{loopback, server.BoundPort()};

  std::printf("DHCP server on loopback, %d marked clients, %d rounds, lease file in %s\n", kClients, rounds,
              folder.c_str());
  for (int window : {1, 16}) {
    Figures offers;
    if (!Run(socket, serverAt, rounds, window, false, &offers)) return 1;
    std::printf("window %2d: OFFERs per second: %.0f (%ld offers in %.3f s, %ld resent)\n", window,
                offers.answers / offers.seconds, offers.answers, offers.seconds, offers.resent);
    Figures exchanges;
    if (!Run(socket, serverAt, rounds, window, true, &exchanges)) return 1;
    std::printf("window %2d: full exchanges per second: %.0f (%ld ACKs, each saved, in %.3f s, %ld resent)\n",
                window, exchanges.answers / exchanges.seconds, exchanges.answers, exchanges.seconds,
                exchanges.resent);
  }
  server.Stop();
  std::error_code ec;
  std::printf("lease file after the run: %ju bytes\n",
              uintmax_t(std::filesystem::file_size(folder + "/TQ_DHCP.ini", ec)));
  std::filesystem::remove_all(folder, ec);
  return 0;
}
