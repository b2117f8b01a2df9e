#pragma once
// Load runs against one server program, shared by the level tests (small
// counts, they check that nothing leaked) and the load benches (full counts,
// they print the figures): controllers connecting, identifying and going
// away again and again; many controllers registered at once with one of
// them streaming a DNC work; requests back to back through the library; and
// a client that goes on sending while its requests time out.
//
// Each run measures the server process from /proc: descriptors and threads
// before and after (the "after" taken once the server has settled), and its
// peak resident memory after the first tenth of the run and at the end.
// Everything stays on loopback (CHmiRig). The library is this process's:
// call InitBoard (which starts the server) before a run.
//
// Without GoogleTest, so that the benches use it too. Linux only.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VRC734.h"
#include "sim/ControllerSim.h"
#include "tests/e2e/HmiRig.h"
#include "tests/support/ProcessProbe.h"

namespace tevo::e2e {

// What a run held and what the server looked like around it.
struct LoadFigures {
  int rounds = 0;    // cycles, controllers, requests
  int answered = 0;  // the rounds that ended as they should
  double seconds = 0;
  int fdsBefore = 0, fdsAfter = 0;
  int threadsBefore = 0, threadsAfter = 0;
  long peakAtTenthKiB = 0, peakAtEndKiB = 0;
  int fdsDuring = 0, threadsDuring = 0;  // when noted while the run holds most

  bool Level() const { return fdsAfter == fdsBefore && threadsAfter == threadsBefore; }
  void Print(const char* what) const {
    std::printf("%s: %d of %d answered in %.1f s; server descriptors %d -> %d, threads %d -> %d, "
                "peak resident %ld KiB after the first tenth, %ld KiB at the end (%+.1f%%)\n",
                what, answered, rounds, seconds, fdsBefore, fdsAfter, threadsBefore, threadsAfter, peakAtTenthKiB,
                peakAtEndKiB,
                peakAtTenthKiB > 0 ? 100.0 * double(peakAtEndKiB - peakAtTenthKiB) / double(peakAtTenthKiB) : 0.0);
    if (fdsDuring > 0) std::printf("  during the run: %d descriptors, %d threads\n", fdsDuring, threadsDuring);
  }
};

// Starts the server through the library (InitBoard launches it) and shakes
// hands with it. True when it runs.
inline bool StartServer(const CHmiRig& rig) {
  return rig.Ready() && InitBoard() == 1 && CHmiRig::WaitForServer() > 0 && InitBoard() == 1;
}

class CLoadRuns {
 public:
  // `rig` must be ready; the server must run (InitBoard called).
  explicit CLoadRuns(const CHmiRig& rig) : rig_(rig), server_(CHmiRig::WaitForServer()) {
    // Warm-up: the worker's first answer makes its lasting connection to
    // this process's reply window.
    Clients();
  }

  pid_t Server() const { return server_; }

  // Polls `done` every few milliseconds until it holds or `limit` passes.
  static bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static int Clients() {
    int count = 0;
    GetClientNum(&count);
    return count;
  }

  // A controller comes, identifies itself, is registered, and goes, `cycles` times.
  LoadFigures ControllerCycles(int cycles) {
    LoadFigures f = Begin(cycles);
    sim::CControllerSim controller(sim::CControllerSim::Options{0x00A11CE5, 9, 0, false});
    for (int i = 0; i < cycles; ++i) {
      const bool came = controller.StartLan("127.0.0.1", rig_.LanPort()) && Within(5s, [] { return Clients() == 1; });
      controller.Stop();
      const bool went = Within(5s, [] { return Clients() == 0; });
      f.answered += came && went ? 1 : 0;
      Tick(f, i);
    }
    return End(f);
  }

  // `count` controllers (each with keep-alives once a second) registered at
  // once; the last of them linked and streaming a DNC work of `streamBytes`;
  // then all of them go. The peak memory "after the first tenth" is taken
  // once every controller is registered and a tenth of the work streamed.
  LoadFigures ManyControllers(int count, size_t streamBytes) {
    LoadFigures f = Begin(count);
    std::vector<std::unique_ptr<sim::CControllerSim>> controllers;
    for (int i = 0; i < count; ++i) {
      // Ids need not be unique; the streaming one's is.
      const int8_t id = i + 1 == count ? kStreamingId : int8_t(1 + i % 100);
      controllers.push_back(std::make_unique<sim::CControllerSim>(
          sim::CControllerSim::Options{0x5E000000u + uint32_t(i), id, 1000, false}));
      if (!controllers.back()->StartLan("127.0.0.1", rig_.LanPort())) break;
    }
    // The server identifies one connection after the other, 100 ms each.
    const bool registered = Within(std::chrono::milliseconds(200 * count + 5000), [&] { return Clients() == count; });
    sim::CControllerSim& streaming = *controllers.back();
    streaming.SetStatusWord(0x103);
    streaming.SetDncKeepAllBytes(false);
    const std::string work = rig_.Root() + "/work.wkf";
    WritePattern(work, streamBytes);
    bool streamed = false;
    if (registered && SetLinkType(0) == 1 && OpenLink(kStreamingId, 0) == 1 &&
        HMI_StartDNCWork(work.c_str()) == 1) {
      // The run proper is the stream with every controller registered: its
      // first tenth is a tenth of the work streamed.
      Within(std::chrono::milliseconds(60000), [&] { return streaming.Dnc().length >= streamBytes / 10; });
      f.peakAtTenthKiB = rig::PeakResidentKiB(server_);
      f.fdsDuring = rig::OpenDescriptors(server_);
      f.threadsDuring = rig::Threads(server_);
      streamed = Within(std::chrono::milliseconds(60000), [&] { return streaming.Dnc().lastChunk; }) &&
                 streaming.Dnc().length == streamBytes;
    }
    streaming.SetStatusWord(0x3);
    HMI_Stop();
    CloseLink(kStreamingId);
    f.peakAtEndKiB = rig::PeakResidentKiB(server_);
    controllers.clear();
    const bool gone = Within(10s, [] { return Clients() == 0; });
    f.answered = registered && streamed && gone ? count : 0;
    if (f.answered == 0) {
      std::fprintf(stderr, "many controllers: registered %d, streamed %d, gone %d\n", registered, streamed, gone);
    }
    return End(f);
  }

  // `count` requests back to back to a linked controller.
  LoadFigures Requests(int count) {
    LoadFigures f = Begin(count);
    sim::CControllerSim controller(sim::CControllerSim::Options{0x00B0B0B0, kStreamingId, 0, false});
    if (!Link(controller)) return End(f);
    for (int i = 0; i < count; ++i) {
      f.answered += HMI_Jog(1 + i % 2, float(i % 7)) == 1 ? 1 : 0;
      Tick(f, i);
    }
    CloseLink(kStreamingId);
    Unlink(controller);
    return End(f);
  }

  // The controller answers too late `count` times in a row while the client
  // goes on sending; then it answers again. Every request reaches the
  // controller, and the client's next request gets its own answer.
  LoadFigures FloodAfterTimeOuts(int count) {
    LoadFigures f = Begin(count);
    sim::CControllerSim controller(sim::CControllerSim::Options{0x00F100D0, kStreamingId, 0, false});
    if (!Link(controller)) return End(f);
    controller.TakeRequests();
    controller.SetFault(sim::Fault::kLate, 4500, -1);
    for (int i = 0; i < count; ++i) {
      // The link is lost at each time-out; the client reopens it and sends
      // again at once. Its results then may be the late answers of the
      // requests before (replies carry no request number): what counts is
      // that every request reaches the controller and the server goes on.
      HMI_Jog(1, 1.0f);
      OpenLink(kStreamingId, 0);
      Tick(f, i);
    }
    controller.ClearFaults();
    // Once the server is done with the last late request, the client's
    // requests get their own answers again.
    std::this_thread::sleep_for(4500ms);
    OpenLink(kStreamingId, 0);
    const bool served = HMI_Jog(1, 2.0f) == 1;
    size_t jogs = 0;
    for (const auto& r : controller.TakeRequests()) jogs += r.Op() == 10 ? 1 : 0;
    f.answered = served && jogs == size_t(count) + 1 ? count : 0;
    CloseLink(kStreamingId);
    Unlink(controller);
    return End(f);
  }

 private:
  static constexpr int8_t kStreamingId = 120;

  bool Link(sim::CControllerSim& controller) {
    controller.SetStatusWord(0x3);
    return controller.StartLan("127.0.0.1", rig_.LanPort()) &&
           Within(5s, [] { return Clients() >= 1; }) && SetLinkType(0) == 1 && OpenLink(kStreamingId, 0) == 1;
  }

  // The controller goes, and the server lets go of it.
  static void Unlink(sim::CControllerSim& controller) {
    controller.Stop();
    Within(5s, [] { return Clients() == 0; });
  }

  static void WritePattern(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    uint32_t seed = 7;
    std::vector<char> block(4096);
    for (size_t done = 0; done < bytes; done += block.size()) {
      for (char& c : block) c = char((seed = seed * 1103515245u + 12345u) >> 16);
      out.write(block.data(), std::streamsize(std::min(block.size(), bytes - done)));
    }
  }

  // The server settled: its descriptors and threads stop changing.
  void Settle(int* fds, int* threads) const {
    int lastFds = -1, lastThreads = -1;
    for (int i = 0; i < 100; ++i) {
      *fds = rig::OpenDescriptors(server_);
      *threads = rig::Threads(server_);
      if (*fds == lastFds && *threads == lastThreads) return;
      lastFds = *fds;
      lastThreads = *threads;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  LoadFigures Begin(int rounds) {
    LoadFigures f;
    f.rounds = rounds;
    Settle(&f.fdsBefore, &f.threadsBefore);
    start_ = std::chrono::steady_clock::now();
    return f;
  }
  void Tick(LoadFigures& f, int i) const {
    if (i + 1 == (f.rounds + 9) / 10) f.peakAtTenthKiB = rig::PeakResidentKiB(server_);
  }
  LoadFigures End(LoadFigures& f) {
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (f.peakAtEndKiB == 0) f.peakAtEndKiB = rig::PeakResidentKiB(server_);
    Settle(&f.fdsAfter, &f.threadsAfter);
    return f;
  }

  const CHmiRig& rig_;
  const pid_t server_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tevo::e2e
