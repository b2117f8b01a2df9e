// Link-layer round trips against the controller simulator:
//  - SendCommand of the status query over LAN (loopback) and over a
//    pseudo-terminal: p50 and p99;
//  - SendChunkAwaitAck throughput with 1024-byte chunks over LAN, beside a
//    plain TCP ping-pong of 1024-byte messages measured in the same run.
//
//   link_roundtrip [N]   (N round trips per figure, default 5000)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/controller/LinkFrame.h"
#include "sim/ControllerSim.h"
#include "tests/support/LinkRig.h"
#include "tests/support/Loopback.h"

using tevo::rig::TcpPingPong;

namespace {

using Clock = std::chrono::steady_clock;
using tevo::CLinkChannel;
using tevo::CLinkFrame;

using tevo::rig::CFixedSerialPort;

tevo::CLanTCPServer::Hooks QuietLoopback() { return tevo::rig::QuietLoopbackHooks(); }

void Print(const char* what, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  std::printf("%s: p50 %.1f us, p99 %.1f us (N=%zu)\n", what, us[us.size() / 2], us[us.size() * 99 / 100],
              us.size());
}

bool StatusQueries(CLinkFrame& frame, int n, const char* what) {
  const uint8_t query[5] = {0x0B, 0, 0, 0, 0};
  for (int i = 0; i < 100; ++i) frame.SendCommand(5, query);
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    if (frame.SendCommand(5, query) != 1) {
      std::fprintf(stderr, "%s: SendCommand failed\n", what);
      return false;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  Print(what, us);
  return true;
}

double ChunkThroughput(CLinkFrame& frame, int n) {
  // A chunk the simulator answers: a whole frame of 1024 bytes.
  std::vector<uint8_t> payload(1024 - 7, 0x5A);
  payload[0] = 11;
  frame.BuildFrame(int32_t(payload.size()), payload.data(), 16);
  std::vector<uint8_t> chunk(frame.SendBuffer(), frame.SendBuffer() + frame.FrameLength());
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i)
    if (frame.SendChunkAwaitAck(int32_t(chunk.size()), chunk.data()) != 1) return -1;
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return double(n) * 1024.0 / s / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  tevo::CStatusBlock status;

  {  // LAN
    CLinkChannel channel;
    CLinkFrame frame(channel, status);
    channel.Lan().SetHooks(QuietLoopback());
    if (channel.Lan().Net_Init(0) != 0) return 1;
    tevo::sim::CControllerSim sim(tevo::sim::CControllerSim::Options{1, 1, 0, false});
    if (!sim.StartLan("127.0.0.1", channel.Lan().Port())) return 1;
    int32_t count = 0;
    for (int i = 0; i < 500 && count == 0; ++i) {
      channel.Lan().Net_GetClientCount(&count);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    channel.SetType(tevo::LINK_LAN);
    if (channel.Open(1) != 1) return 1;
    if (!StatusQueries(frame, n, "SendCommand status query, LAN")) return 1;
    // The machine's floor: two threads, one TCP round trip of a reply's size.
    std::vector<double> floor;
    TcpPingPong(n, 112, &floor);
    Print("  plain TCP 112-byte ping-pong", floor);
    double chunks = ChunkThroughput(frame, n);
    double pingpong = TcpPingPong(n);
    std::printf("SendChunkAwaitAck 1024-byte chunks, LAN: %.2f MB/s; plain TCP 1024-byte ping-pong: %.2f MB/s "
                "(ratio %.2f)\n",
                chunks, pingpong, chunks / pingpong);
  }
  {  // Serial (pseudo-terminal)
    CLinkChannel channel;
    CLinkFrame frame(channel, status);
    tevo::sim::CControllerSim sim(tevo::sim::CControllerSim::Options{1, 1, 0, false});
    std::string path = sim.StartSerial();
    if (path.empty()) return 1;
    channel.SetUsbControllers(std::make_unique<CFixedSerialPort>(channel.Serial(), path));
    channel.SetType(tevo::LINK_USB);
    if (channel.Open(1) != 1) return 1;
    if (!StatusQueries(frame, n, "SendCommand status query, serial (pty)")) return 1;
  }
  return 0;
}
