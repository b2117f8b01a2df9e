// The portable part of the process services: what the service manager's
// answer means.

#include "platform/Process.h"

namespace tevo {

int CProcess::ServiceStateFromQuery(int exitCode, std::string_view output) {
  // No answer, or no such command (a shell's 127).
  if (exitCode < 0 || exitCode == 127) return -1;
  // The first word printed is the unit's state; anything else there (a
  // complaint about the bus or about the system's start-up) means the
  // manager could not be asked.
  size_t begin = 0;
  while (begin < output.size() && (output[begin] == ' ' || output[begin] == '\t' || output[begin] == '\r' ||
                                   output[begin] == '\n'))
    ++begin;
  size_t end = begin;
  while (end < output.size() && output[end] != ' ' && output[end] != '\t' && output[end] != '\r' &&
         output[end] != '\n')
    ++end;
  const std::string_view state = output.substr(begin, end - begin);
  // Running: only while it serves (a service still starting or stopping is
  // not running yet or any more).
  if (state == "active" || state == "reloading" || state == "refreshing") return exitCode == 0 ? 1 : -1;
  // Known and not running, or no such unit ("inactive" or "unknown" for one
  // that does not exist, depending on the manager's version).
  static constexpr std::string_view kNotRunning[] = {"inactive",     "failed",      "activating",
                                                     "deactivating", "maintenance", "unknown"};
  for (std::string_view s : kNotRunning) {
    if (state == s) return 0;
  }
  return -1;
}

}  // namespace tevo
