// Load run: malformed DHCP datagrams thrown at a running DHCP server on
// loopback, in rounds that each end with a good marked DISCOVER whose OFFER
// is awaited (the server handles one datagram at a time, in order, so the
// OFFER shows the round was handled and the receive buffer never overflows).
//
//   load_dhcp_malformed [datagrams] [per-round]     (default 10000 and 50)
//
// Prints the datagrams sent by kind, the probes answered, replies to
// malformed datagrams (should be 0), descriptors and threads before and
// after, the peak resident memory after the first tenth and at the end, and
// the run time. Only loopback is used.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/NetAdapters.h"
#include "platform/UdpSocket.h"
#include "server/dhcp/DhcpServer.h"
#include "tests/dhcp/MalformedDhcp.h"
#include "tests/support/ProcessProbe.h"

using namespace tevo;

namespace {

uint32_t Loopback() {
  uint32_t a = 0;
  CNetAdapters::ParseIpv4("127.0.0.1", &a);
  return a;
}

// The system's count of UDP datagrams dropped for a full receive buffer (in
// this network namespace, all processes); -1 when it cannot be read.
long UdpReceiveBufferDrops() {
  std::ifstream in("/proc/net/snmp");
  std::string heading;
  std::string values;
  while (std::getline(in, heading) && std::getline(in, values)) {
    if (heading.rfind("Udp:", 0) != 0) continue;
    std::istringstream names(heading);
    std::istringstream numbers(values);
    std::string name;
    std::string number;
    while (names >> name && numbers >> number) {
      if (name == "RcvbufErrors") return std::atol(number.c_str());
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int datagrams = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int round = argc > 2 ? std::atoi(argv[2]) : 50;
  if (datagrams <= 0 || round <= 0) {
    std::fprintf(stderr, "usage: %s [datagrams > 0] [per-round > 0]\n", argv[0]);
    return 2;
  }

  char pattern[] = "/tmp/tevo-dhcp-malformed.XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder) {
    std::perror("mkdtemp");
    return 1;
  }

  CUdpSocket client;
  Ipv4Endpoint clientAt;
  if (client.Create() != SOCK_OK || client.Bind({Loopback(), 0}) != SOCK_OK ||
      client.LocalEndpoint(&clientAt) != SOCK_OK || client.SetReceiveTimeout(5000) != SOCK_OK) {
    std::fprintf(stderr, "the client socket cannot be set up\n");
    return 1;
  }

  const int fdsBefore = rig::OpenDescriptors();
  const int threadsBefore = rig::Threads();
  const long dropsBefore = UdpReceiveBufferDrops();

  DhcpSettings settings;
  settings.configFolder = folder;
  settings.listenPort = 0;
  settings.replyTo = clientAt;
  NetAdapter own;
  own.description = "Wired";
  own.hardware = {0x02, 0, 0, 0, 0, 0x01};
  CNetAdapters::ParseIpv4("192.168.7.1", &own.address);
  CNetAdapters::ParseIpv4("255.255.255.0", &own.mask);
  int result = 0;
  {
    CDhcpServer server(settings, [own](std::vector<NetAdapter>* out) {
      out->assign(1, own);
      return int(ADAPTERS_OK);
    });
    server.SetPrinter([](const std::string&) {});
    server.Dhcp_Start();
    if (!server.IsRunning()) {
      std::fprintf(stderr, "the DHCP server did not start\n");
      return 1;
    }
    const Ipv4Endpoint serverAt{Loopback(), server.BoundPort()};

    int probes = 0;
    int answered = 0;
    int unexpected = 0;
    auto probe = [&] {
      const uint32_t xid = 0x50000000u + uint32_t(++probes);
      const rig::Datagram d = rig::MarkedDiscover(xid);
      if (client.SendTo(d.data(), d.size(), serverAt) != SOCK_OK) return;
      for (;;) {
        uint8_t reply[600];
        size_t got = 0;
        if (client.RecvFrom(reply, sizeof reply, &got) != SOCK_OK) return;
        uint32_t replyXid = 0;
        if (got == 265) std::memcpy(&replyXid, reply + 4, 4);
        if (replyXid == xid && reply[242] == 2) {
          ++answered;
          return;
        }
        ++unexpected;
      }
    };

    probe();
    const int fdsRunning = rig::OpenDescriptors();
    const int threadsRunning = rig::Threads();
    std::mt19937 random(20261213);
    constexpr size_t kKinds = std::size(rig::kMalformedKinds);
    long sent[kKinds] = {};
    long sendFailures = 0;
    long peakAfterTenth = -1;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < datagrams; ++n) {
      const size_t k = size_t(n) % kKinds;
      const rig::Datagram d = rig::MakeMalformed(rig::kMalformedKinds[k].kind, random);
      if (client.SendTo(d.data(), d.size(), serverAt) == SOCK_OK) {
        ++sent[k];
      } else {
        ++sendFailures;
      }
      if ((n + 1) % round == 0) probe();
      if (n + 1 == datagrams / 10) peakAfterTenth = rig::PeakResidentKiB();
    }
    probe();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int fdsAfter = rig::OpenDescriptors();
    const int threadsAfter = rig::Threads();
    const long peakEnd = rig::PeakResidentKiB();
    const long residentEnd = rig::ResidentKiB();
    server.Stop();

    long total = 0;
    for (long s : sent) total += s;
    std::printf("malformed DHCP datagrams on loopback, %d per probe\n", round);
    std::printf("  datagrams sent            %ld (send failures %ld)\n", total, sendFailures);
    for (size_t k = 0; k < kKinds; ++k) std::printf("    %-26s %ld\n", rig::kMalformedKinds[k].name, sent[k]);
    std::printf("  good probes answered      %d of %d\n", answered, probes);
    std::printf("  replies to malformed      %d\n", unexpected);
    std::printf("  run time                  %.3f s (%.0f datagrams/s, probes included)\n", seconds,
                seconds > 0 ? (total + probes) / seconds : 0.0);
    std::printf("  descriptors               %d running, %d after (%d before the server)\n", fdsRunning, fdsAfter,
                fdsBefore);
    std::printf("  threads                   %d running, %d after (%d before the server)\n", threadsRunning,
                threadsAfter, threadsBefore);
    std::printf("  peak resident             %ld KiB after the first tenth, %ld KiB at the end (resident %ld KiB)\n",
                peakAfterTenth, peakEnd, residentEnd);
    const long dropsAfter = UdpReceiveBufferDrops();
    if (dropsBefore >= 0 && dropsAfter >= 0) {
      std::printf("  UDP receive-buffer drops  %ld (whole machine, during the run)\n", dropsAfter - dropsBefore);
    }
    if (answered != probes || unexpected != 0 || fdsAfter != fdsRunning || threadsAfter != threadsRunning) result = 1;
  }
  std::printf("  after the server ended    %d descriptors, %d threads\n", rig::OpenDescriptors(), rig::Threads());
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return result;
}
