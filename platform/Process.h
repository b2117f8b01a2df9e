#pragma once
// Process services: starting a detached program, the single-instance lock, the
// paths of the running program and of a loaded library, and the environment.

#include <memory>
#include <string>

namespace tevo {

enum ProcessResult : int {
  PROC_OK = 0,
  PROC_NOT_FOUND = -1,    // the program file does not exist or is not executable
  PROC_EXEC_FAILED = -2,  // the program could not be started
  PROC_SYSTEM = -3,       // an OS call failed
};

// Held while the process owns a named single-instance lock; released when
// destroyed (or when the process ends, whatever way it ends).
class CInstanceLock {
 public:
  virtual ~CInstanceLock() = default;
};

class CProcess {
 public:
  // Starts `path` with no arguments, detached: in its own session, not a
  // child of the caller (so no zombie is left behind), with the caller's
  // environment. Returns as soon as the program has started (or failed to):
  // it does not wait for the program to do anything.
  static int StartDetached(const std::string& path);

  // Takes the lock named `name` in the runtime folder. Null when another live
  // process holds it; *result then holds PROC_OK, or PROC_SYSTEM when the lock
  // file cannot be made.
  static std::unique_ptr<CInstanceLock> TryLockInstance(const std::string& runtimeDir,
                                                        const std::string& name,
                                                        int* result = nullptr);

  // Full path of the running program ("" when unknown).
  static std::string ExecutablePath();
  // Full path of the shared object or program that contains `address`.
  static std::string ModulePathOf(const void* address);
  // Folder part of a path, without the trailing '/'.
  static std::string FolderOf(const std::string& path);

  // An environment variable, or `fallback` when it is unset or empty.
  static std::string Env(const char* name, const std::string& fallback = std::string());
};

}  // namespace tevo
