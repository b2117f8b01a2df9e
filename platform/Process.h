#pragma once
// Process services: starting a detached program, ending a program by name,
// the state of a system service, the single-instance lock, the paths of the
// running program and of a loaded library, and the environment.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  // The program shares nothing else with the caller: its standard input is
  // /dev/null; its standard output and error go to `outputPath` (made with
  // mode 0600 and emptied first; appended to, so both streams keep their
  // order) or, when that is empty or cannot be opened, to /dev/null; no other
  // descriptor of the caller is inherited; no signal is blocked or ignored.
  static int StartDetached(const std::string& path, const std::string& outputPath = std::string());

  // Ends the first process (lowest process id) of the system, the caller
  // excepted, whose executable file name is exactly `exeName` (case counts):
  // the last part of the path of its program file, or where that cannot be
  // read (a process of another user), of its first argument. The process is
  // ended at once, with no chance to clean up (SIGKILL). 1: a process was
  // found and ended; 0: none was found, or ending it was refused. Only the
  // first match is ended.
  static int KillByName(const std::string& exeName);

  // The state of the system service `name`: 1 when it exists and is running,
  // 0 when it is absent or not running, -1 when no service manager can be
  // asked. Blocks while the service manager answers (at most a few seconds).
  static int ServiceState(const std::string& name);
  // The decision of ServiceState from the service manager's answer to
  // "is-active": its exit code (-1: it could not be started or did not end)
  // and what it printed on its standard output and error. Running: "active"
  // (or "reloading") with exit code 0; not running: any other state of a
  // unit, "unknown" or "inactive" for one that does not exist included;
  // anything else, such as a complaint that the system was not started by
  // the manager or that its bus cannot be reached, or no program: -1.
  static int ServiceStateFromQuery(int exitCode, std::string_view output);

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
  // True when the calling process may create files in `folder`.
  static bool IsWritableFolder(const std::string& folder);
  // The user's own folder for configuration files ($XDG_CONFIG_HOME, else
  // ~/.config); "" when neither can be found.
  static std::string UserConfigFolder();

  // An environment variable, or `fallback` when it is unset or empty.
  static std::string Env(const char* name, const std::string& fallback = std::string());
  // A port number (decimal digits, at most 65535) from the environment, or
  // `fallback` when the variable is unset or does not hold one. 0 counts as
  // a port only with `allowZero` (a port the system picks).
  static uint16_t EnvPort(const char* name, uint16_t fallback, bool allowZero = true) {
    const std::string text = Env(name);
    if (text.empty() || text.size() > 5) return fallback;
    uint32_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return fallback;
      value = value * 10 + uint32_t(c - '0');
    }
    if (value > 65535 || (value == 0 && !allowZero)) return fallback;
    return static_cast<uint16_t>(value);
  }
};

}  // namespace tevo
