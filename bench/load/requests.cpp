// Load run: requests through the library to one linked controller, back to
// back; then a client that goes on sending while its requests time out.
//
//   load_requests [requests] [timed-out requests]   (default 100000 10)
//
// Prints what was answered, the request rate, the server's descriptors and
// threads before and after, and its peak resident memory after the first
// tenth and at the end. Only loopback is used.

#include <cstdio>
#include <cstdlib>

#include "tests/e2e/LoadRuns.h"

int main(int argc, char** argv) {
  using namespace tevo::e2e;
  const int requests = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int flood = argc > 2 ? std::atoi(argv[2]) : 10;
  if (requests <= 0 || flood <= 0) {
    std::fprintf(stderr, "usage: %s [requests] [timed-out requests]\n", argv[0]);
    return 2;
  }
  CHmiRig rig;
  if (!StartServer(rig)) {
    std::fprintf(stderr, "no server\n");
    return 1;
  }
  CLoadRuns runs(rig);
  const LoadFigures r = runs.Requests(requests);
  r.Print("HMI_Jog requests back to back");
  std::printf("  %.0f requests/s\n", r.seconds > 0 ? r.answered / r.seconds : 0.0);
  const LoadFigures f = runs.FloodAfterTimeOuts(flood);
  f.Print("requests sent on while timing out");
  std::printf("levels %s\n", r.Level() && f.Level() ? "held" : "NOT held");
  return r.Level() && f.Level() && r.answered == r.rounds && f.answered == f.rounds ? 0 : 1;
}
