// Load run: short HMI processes in a row against one server, as operators'
// tools come and go. Each process is a vrcctl run that starts, shakes hands
// (InitBoard, GetServerVersion), makes its call and ends; the calls take
// turns between one the server's window thread answers ("version") and one
// its worker runs on a simulated controller ("jog 1 5.0").
//
//   load_hmi_processes [processes]     (default 1000)
//
// Prints the processes run and the calls answered, the server's descriptors
// and threads before and after, its peak resident memory after the first
// tenth and at the end, and the run time. Only loopback is used: the server
// is started by the first vrcctl run in a folder of its own, with discovery
// and DHCP pointed at 127.0.0.1.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/ControllerSim.h"
#include "tests/e2e/HmiRig.h"
#include "tests/support/ProcessProbe.h"

using namespace tevo;
using namespace tevo::e2e;

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (processes <= 0) {
    std::fprintf(stderr, "usage: %s [processes > 0]\n", argv[0]);
    return 2;
  }
  CHmiRig rig;
  if (!rig.Ready()) {
    std::fprintf(stderr, "the private folder cannot be set up\n");
    return 1;
  }
  const HmiRun init = RunVrcctl({"init"});
  const pid_t server = CHmiRig::WaitForServer();
  if (init.exitCode != 0 || server <= 0) {
    std::fprintf(stderr, "no server: %s\n", init.output.c_str());
    return 1;
  }

  constexpr int8_t kClientId = 3;
  sim::CControllerSim controller(sim::CControllerSim::Options{0x00C0FFEE, kClientId, 0, false});
  if (!controller.StartLan("127.0.0.1", rig.LanPort())) {
    std::fprintf(stderr, "the simulated controller cannot connect: %s\n", controller.LastError().c_str());
    return 1;
  }
  if (!LinkControllerWithVrcctl(kClientId)) {
    std::fprintf(stderr, "the controller cannot be linked\n");
    return 1;
  }

  const std::vector<std::vector<std::string>> calls = {{"version"}, {"jog", "1", "5.0"}};
  const int fdsBefore = rig::OpenDescriptors(server);
  const int threadsBefore = rig::Threads(server);
  const long peakBefore = rig::PeakResidentKiB(server);
  long peakAtTenth = -1;
  int answered = 0;
  int ended = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < processes; ++i) {
    const HmiRun run = RunVrcctl(calls[size_t(i) % calls.size()]);
    ended += run.ended ? 1 : 0;
    answered += run.ended && run.exitCode == 0 ? 1 : 0;
    if (i + 1 == (processes + 9) / 10) peakAtTenth = rig::PeakResidentKiB(server);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The last process's connections close as the server notices its end.
  std::this_thread::sleep_for(200ms);
  const int fdsAfter = rig::OpenDescriptors(server);
  const int threadsAfter = rig::Threads(server);
  const long peakAtEnd = rig::PeakResidentKiB(server);

  std::printf("HMI processes run:        %d (%d ended on their own)\n", processes, ended);
  std::printf("calls answered (exit 0):  %d\n", answered);
  std::printf("run time:                 %.1f s (%.1f ms per process)\n", seconds, seconds * 1000.0 / processes);
  std::printf("server descriptors:       %d before, %d after\n", fdsBefore, fdsAfter);
  std::printf("server threads:           %d before, %d after\n", threadsBefore, threadsAfter);
  std::printf("server peak RSS:          %ld KiB before, %ld KiB after the first tenth, %ld KiB at the end\n",
              peakBefore, peakAtTenth, peakAtEnd);
  return answered == processes ? 0 : 1;
}
