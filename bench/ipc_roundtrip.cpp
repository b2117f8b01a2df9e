// Round trips between the library and a headless server, and the CPU the
// library spends in a timed wait that ends without a reply.
//
//   ipc_roundtrip [N]   (N GetServerVersion calls, default 20000)

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VRC734.h"
#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"
#include "tests/support/LoopbackNetwork.h"

namespace {

double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void UnpinAll() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  sched_setaffinity(0, sizeof set, &set);
}

bool WaitForServerWindow(int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (tevo::CWindowBus::FindWindow(tevo::msg::kServerWindowTitle)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}


// Starts the headless server; with `cpu` >= 0 both it and this process run on
// that one CPU.
pid_t StartServer(int cpu) {
  pid_t server = fork();
  if (server == 0) {
    if (cpu >= 0) PinTo(cpu);
    // The server logs a line per version request; keep the figures readable.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    execl(TEVO_SERVER_BIN, TEVO_SERVER_BIN, "--headless", static_cast<char*>(nullptr));
    _exit(127);
  }
  return server;
}

void StopServer(pid_t server) {
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

void PrintPercentiles(const char* what, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) { return us[std::min(us.size() - 1, size_t(p * double(us.size())))]; };
  std::printf("%s: p50 %.1f us, p99 %.1f us\n", what, pct(0.50), pct(0.99));
}

// The floor of this machine: a 16-byte ping-pong between two processes over a
// Unix socket pair (two wake-ups; a library call needs four).
void RawPingPong(int n, int cpu) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  pid_t echo = fork();
  if (echo == 0) {
    if (cpu >= 0) PinTo(cpu);
    close(sv[0]);
    char b[16];
    while (read(sv[1], b, sizeof b) == ssize_t(sizeof b))
      if (write(sv[1], b, sizeof b) != ssize_t(sizeof b)) break;
    _exit(0);
  }
  close(sv[1]);
  std::vector<double> us;
  char b[16] = {};
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (write(sv[0], b, sizeof b) != ssize_t(sizeof b) || read(sv[0], b, sizeof b) != ssize_t(sizeof b)) break;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  close(sv[0]);
  waitpid(echo, nullptr, 0);
  if (!us.empty()) PrintPercentiles(cpu >= 0 ? "  raw socket ping-pong, one CPU" : "  raw socket ping-pong", us);
}

bool RoundTrips(int n, int cpu) {
  if (cpu >= 0) PinTo(cpu);
  pid_t server = StartServer(cpu);
  if (!WaitForServerWindow(5000) || InitBoard() != 1) {
    std::fprintf(stderr, "server did not come up\n");
    StopServer(server);
    return false;
  }
  int lib = 0, srv = 0;
  for (int i = 0; i < 200; ++i) GetServerVersion(&lib, &srv);  // warm-up
  std::vector<double> us;
  us.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    int r = GetServerVersion(&lib, &srv);
    auto t1 = std::chrono::steady_clock::now();
    if (r != 1) {
      std::fprintf(stderr, "GetServerVersion gave %d\n", r);
      StopServer(server);
      return false;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  StopServer(server);
  char what[96];
  std::snprintf(what, sizeof what, "GetServerVersion round trip, N=%d%s", n, cpu >= 0 ? ", one CPU" : "");
  PrintPercentiles(what, us);
  RawPingPong(n, cpu);
  if (cpu >= 0) UnpinAll();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (n < 1) n = 1;
  char tmpl[] = "/tmp/ipcb.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string runtime = std::string(tmpl) + "/rt";
  setenv("TEVO_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("TEVO_LAN_PORT", "0", 1);  // the server listens on a port of its own
  if (!tevo::rig::SetLoopbackNetwork(tmpl)) return 1;
  setenv("TEVO_SERVER_PATH", "/nonexistent", 1);  // never start one from InitBoard

  // Across CPUs each wake-up of the other process costs what this machine
  // charges for a cross-CPU wake-up; on one CPU it is a plain switch.
  if (!RoundTrips(n, -1) || !RoundTrips(n, 0)) return 1;

  // A server window that takes requests and never answers them.
  std::atomic<bool> ready{false};
  tevo::WindowHandle silent;
  std::thread mute([&] {
    auto w = tevo::CWindowBus::CreateWindow(tevo::msg::kServerWindowTitle,
                                            [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
    silent = w->Handle();
    ready = true;
    tevo::BusMessage m;
    while (tevo::CWindowBus::GetMessage(&m)) tevo::CWindowBus::DispatchMessage(m);
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  double thread0 = CpuSeconds(RUSAGE_THREAD);
  auto t0 = std::chrono::steady_clock::now();
  int r = HMI_PauseWork();
  auto t1 = std::chrono::steady_clock::now();
  double cpu = CpuSeconds(RUSAGE_THREAD) - thread0;
  double wall = std::chrono::duration<double>(t1 - t0).count();
  std::printf("timed wait without reply: result %d after %.2f s, library thread CPU %.2f ms (%.3f%% of the wait)\n", r,
              wall, cpu * 1e3, 100.0 * cpu / wall);

  tevo::CWindowBus::PostQuit(silent);
  mute.join();
  std::string cmd = std::string("rm -rf ") + tmpl;
  return std::system(cmd.c_str()) == 0 && r == -3 ? 0 : 1;
}
