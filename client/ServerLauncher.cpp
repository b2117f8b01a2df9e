#include "client/ServerLauncher.h"

#include "platform/Process.h"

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

bool LaunchServer() {
  const std::string path = ServerProgramPath();
  if (path.empty()) return false;
  return CProcess::StartDetached(path) == PROC_OK;
}

}  // namespace tevo::client
