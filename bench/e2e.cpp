// Through the library, the server program and the simulated controller on
// loopback:
//  - HMI_Jog round trip p50 and p99;
//  - download MB/s over LAN (library -> server -> controller), beside a plain
//    TCP ping-pong of 1024-byte messages measured in the same run;
//  - download MB/s over a pseudo-terminal (the link layer in this process);
//  - DNC streaming MB/s and the server's peak memory while it streams a
//    200 MiB work file.
//
//   e2e [jogs] [dnc MiB]   (default 5000 jogs, 200 MiB)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VRC734.h"
#include "platform/WindowBus.h"
#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkFrame.h"
#include "server/service/MessageFormat.h"
#include "sim/ControllerSim.h"
#include "tests/support/LinkRig.h"
#include "tests/support/Loopback.h"
#include "tests/support/LoopbackNetwork.h"

// Passed to posix_spawn below, so the server starts with the TEVO_* variables that main sets
// first.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time since t0 on the steady clock, in seconds.
double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Peak and current resident memory of a process, in KiB (VmHWM, VmRSS).
void Memory(pid_t pid, long* peak, long* now) {
  // The status file is read as whitespace-separated tokens, and the token after a matching key is
  // taken as its value. Every other token, the "kB" units included, matches no key and is skipped.
  // If the file cannot be read or a key is absent, the output keeps the value the caller gave it.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value;
  while (in >> key) {
    if (key == "VmHWM:" && in >> value) *peak = value;
    else if (key == "VmRSS:" && in >> value) *now = value;
  }
}

// Fills one 1 MiB block with pseudo-random bytes from a fixed seed, so every run writes the same
// content, then writes that block again and again until `size` bytes are out.
void WriteFile(const std::string& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint32_t seed = 7;
  for (auto& b : block) {
    seed = seed * 1103515245u + 12345u;
    b = char(seed >> 16);
  }
  // The last write is cut to what remains: 2.5 MiB gives writes of 1, 1 and 0.5 MiB.
  for (size_t done = 0; done < size; done += block.size())
    out.write(block.data(), std::streamsize(std::min(block.size(), size - done)));
}

using tevo::rig::CFixedSerialPort;
using tevo::rig::FreeLoopbackPort;
using tevo::rig::TcpPingPong;

// Builds the link stack in this process against the simulator's pseudo-terminal and returns MB/s
// (10^6 bytes per second), or -1 if any step fails. The clock starts after OpenTarget, so only the
// transfer is timed.
double SerialDownload(const std::string& path, size_t size) {
  tevo::CLinkChannel channel;
  tevo::CStatusBlock status;
  tevo::CLinkFrame frame(channel, status);
  tevo::CBoard board;
  board.Attach(&frame);
  tevo::CFileTransfer files(board, status);
  tevo::sim::CControllerSim sim(tevo::sim::CControllerSim::Options{1, 1, 0, false});
  const std::string pty = sim.StartSerial();
  if (pty.empty()) return -1;
  // The serial side opens exactly the simulator's pty path.
  channel.SetUsbControllers(std::make_unique<CFixedSerialPort>(channel.Serial(), pty));
  board.SetLinkType(tevo::LINK_USB);
  if (board.OpenTarget(1) != 1) return -1;
  auto t0 = Clock::now();
  if (files.DownloadFile(2, path) != 1) return -1;
  return double(size) / Seconds(t0) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // Both arguments are clamped to at least 1.
  const int jogs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const size_t dncMiB = argc > 2 ? size_t(std::max(1, std::atoi(argv[2]))) : 200;
  char tmpl[] = "/tmp/e2eb.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  setenv("TEVO_RUNTIME_DIR", (root + "/rt").c_str(), 1);
  setenv("TEVO_SERVER_PATH", "/nonexistent", 1);
  const uint16_t port = FreeLoopbackPort();
  setenv("TEVO_LAN_PORT", std::to_string(port).c_str(), 1);
  if (!tevo::rig::SetLoopbackNetwork(root)) return 1;

  pid_t server = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server's standard output goes to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* args[] = {const_cast<char*>(TEVO_SERVER_BIN), const_cast<char*>("--headless"), nullptr};
  if (posix_spawn(&server, TEVO_SERVER_BIN, &actions, nullptr, args, environ) != 0) return 1;
  // Waits up to 500 × 10 ms = 5 s for the server window. It goes on even if the window never
  // shows, and then the first library call fails.
  for (int i = 0; i < 500 && !tevo::CWindowBus::FindWindow(tevo::msg::kServerWindowTitle); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int rc = 1;
  {
    tevo::sim::CControllerSim sim(tevo::sim::CControllerSim::Options{1, 1, 0, false});
    int count = 0;
    // Any failure jumps to done with rc still 1. The loop below polls for up to 5 s until the
    // simulator is the one registered client.
    if (InitBoard() != 1 || !sim.StartLan("127.0.0.1", port)) goto done;
    for (int i = 0; i < 500 && count != 1; ++i) {
      GetClientNum(&count);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (SetLinkType(0) != 1 || OpenLink(1, 0) != 1) goto done;

    {  // Jog round trips.
      std::vector<double> us;
      // 200 untimed jogs, whose results are ignored, before measuring.
      for (int i = 0; i < 200; ++i) HMI_Jog(1, 1.0f);
      for (int i = 0; i < jogs; ++i) {
        auto t0 = Clock::now();
        if (HMI_Jog(1, 1.0f) != 1) goto done;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      std::sort(us.begin(), us.end());
      // With N=5000, p50 is us[2500] and p99 is us[4950].
      std::printf("HMI_Jog round trip: p50 %.1f us, p99 %.1f us (N=%d)\n", us[us.size() / 2], us[us.size() * 99 / 100],
                  jogs);
    }
    {  // Downloads.
      const size_t size = 8u << 20;
      const std::string path = root + "/big.wkf";
      WriteFile(path, size);
      auto t0 = Clock::now();
      if (DownloadFile(2, path.c_str()) != 1) goto done;
      const double lan = double(size) / Seconds(t0) / 1e6;
      const double pingpong = TcpPingPong(8192);
      std::printf("download 8 MiB over LAN: %.2f MB/s; plain TCP 1024-byte ping-pong: %.2f MB/s (ratio %.2f)\n", lan,
                  pingpong, lan / pingpong);
      const size_t small = 2u << 20;
      const std::string spath = root + "/pty.wkf";
      WriteFile(spath, small);
      // A failed serial download prints -1.00 but does not fail the run.
      std::printf("download 2 MiB over a pseudo-terminal (link layer in process): %.2f MB/s\n",
                  SerialDownload(spath, small));
    }
    {  // DNC stream and the server's memory.
      const size_t size = dncMiB << 20;
      const std::string path = root + "/work.wkf";
      WriteFile(path, size);
      sim.SetDncKeepAllBytes(false);
      long peakBefore = 0, rssBefore = 0, peakAfter = 0, rssAfter = 0;
      // VmHWM only grows, so the peak difference below is how far the server's high-water mark
      // rose during the stream.
      Memory(server, &peakBefore, &rssBefore);
      auto t0 = Clock::now();
      if (HMI_StartDNCWork(path.c_str()) != 1) goto done;
      for (;;) {
        const auto record = sim.Dnc();
        // Ends once the simulator has seen the last chunk and at least the whole file. After 600 s
        // the run counts as failed.
        if (record.lastChunk && record.length >= size) break;
        if (Seconds(t0) > 600) goto done;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const double s = Seconds(t0);
      Memory(server, &peakAfter, &rssAfter);
      std::printf("DNC stream of %zu MiB: %.2f MB/s; server peak memory %ld KiB before, %ld KiB after (+%ld KiB)\n",
                  dncMiB, double(size) / s / 1e6, peakBefore, peakAfter, peakAfter - peakBefore);
      HMI_Stop();
    }
    rc = 0;
  // Reached both on success and from every goto; rc tells them apart.
  done:
    if (rc != 0) std::fprintf(stderr, "e2e bench: a step failed\n");
  }
  // The server is always stopped and reaped, whatever the outcome.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::string cmd = "rm -rf " + root;
  // A failed cleanup of the temporary folder also makes the exit code 1.
  if (std::system(cmd.c_str()) != 0) rc = 1;
  return rc;
}
