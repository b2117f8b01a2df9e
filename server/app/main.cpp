#include "server/app/ServerApp.h"
#include "server/app/qt/QtFrontEnd.h"

int main(int argc, char** argv) {
  // Not static: it must end before the window bus's own process-wide state.
  tevo::CServerApp app;
  app.SetFrontEndFactory(tevo::CreateQtFrontEnd);
  return app.Main(argc, argv);
}
