#include "client/ServerLauncher.h"

#include "platform/Process.h"
#include "platform/WindowBus.h"

#include <filesystem>
#include <system_error>

// The bin folder as seen from the installed library's folder (set by the
// build from the install layout, e.g. "../../bin" for lib/<triplet>).
#ifndef VRC734_BIN_FROM_LIB
#define VRC734_BIN_FROM_LIB "../bin"
#endif

namespace tevo::client {

namespace {
// Any function of this module serves to find the module's own file.
void ModuleAnchor() {}
}  // namespace

std::string ServerProgramPath() {
  const std::string chosen = CProcess::Env("TEVO_SERVER_PATH");
  if (!chosen.empty()) return chosen;
  const std::string module = CProcess::ModulePathOf(reinterpret_cast<const void*>(&ModuleAnchor));
  if (module.empty()) return {};
  const std::string folder = CProcess::FolderOf(module);
  const std::string buildTree = folder + "/../bin/TEVO_SERVER";
  const std::string installed =
      std::filesystem::path(folder + "/" VRC734_BIN_FROM_LIB "/TEVO_SERVER").lexically_normal().string();
  std::error_code ec;
  if (!std::filesystem::exists(buildTree, ec) && std::filesystem::exists(installed, ec)) return installed;
  return buildTree;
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
