#include "client/ServerLauncher.h"

#include "platform/Process.h"
#include "platform/WindowBus.h"

namespace tevo::client {

namespace {
// Any function of this module serves to find the module's own file.
void ModuleAnchor() {}
}  // namespace

std::string ServerProgramPath() {
  std::string fallback;
  const std::string module = CProcess::ModulePathOf(reinterpret_cast<const void*>(&ModuleAnchor));
  if (!module.empty()) fallback = CProcess::FolderOf(module) + "/../bin/TEVO_SERVER";
  return CProcess::Env("TEVO_SERVER_PATH", fallback);
}

std::string ServerLogPath() { return CWindowBus::RuntimeDir() + "/" + kServerLogName; }

bool LaunchServer() {
  const std::string path = ServerProgramPath();
  if (path.empty()) return false;
  // The runtime folder exists once the reply window does; when it cannot be
  // made the output goes to /dev/null instead.
  std::string runtimeDir;
  const std::string log =
      CWindowBus::PrepareRuntimeDir(&runtimeDir) == BUS_OK ? runtimeDir + "/" + kServerLogName : std::string();
  return CProcess::StartDetached(path, log) == PROC_OK;
}

}  // namespace tevo::client
