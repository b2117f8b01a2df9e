#include "server/app/ServerApp.h"

int main(int argc, char** argv) {
  // Not static: it must end before the window bus's own process-wide state.
  tevo::CServerApp app;
  return app.Main(argc, argv);
}
