// Load run: LAN controllers against one server. First controllers that
// connect, identify themselves and go away, again and again; then many
// controllers registered at once, one of them linked and streaming a DNC
// work while the others send keep-alives.
//
//   load_controllers [cycles] [controllers] [stream MiB]   (default 1000 200 8)
//
// Prints, for each part, what was held, the server's descriptors and threads
// before and after, and its peak resident memory after the first tenth and
// at the end. Only loopback is used.

#include <cstdio>
#include <cstdlib>

#include "tests/e2e/LoadRuns.h"

int main(int argc, char** argv) {
  using namespace tevo::e2e;
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int controllers = argc > 2 ? std::atoi(argv[2]) : 200;
  const int mib = argc > 3 ? std::atoi(argv[3]) : 8;
  if (cycles <= 0 || controllers <= 0 || controllers > 255 || mib <= 0) {
    std::fprintf(stderr, "usage: %s [cycles] [controllers 1..255] [stream MiB]\n", argv[0]);
    return 2;
  }
  CHmiRig rig;
  if (!StartServer(rig)) {
    std::fprintf(stderr, "no server\n");
    return 1;
  }
  CLoadRuns runs(rig);
  const LoadFigures c = runs.ControllerCycles(cycles);
  c.Print("controller connect, identify, disconnect cycles");
  const LoadFigures m = runs.ManyControllers(controllers, size_t(mib) << 20);
  m.Print("controllers registered at once, one streaming");
  std::printf("levels %s\n", c.Level() && m.Level() ? "held" : "NOT held");
  return c.Level() && m.Level() && c.answered == c.rounds && m.answered == m.rounds ? 0 : 1;
}
