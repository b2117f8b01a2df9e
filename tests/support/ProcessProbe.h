#pragma once
// What a process holds, read from /proc: open descriptors, threads, resident
// memory now and at its peak. For the level checks of long-running tests
// and for the load benches' figures. Linux only, like the tests that use it.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tevo::rig {

// Entries of a /proc folder, "." and ".." left out; -1 when it cannot be read.
inline int CountEntries(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Open descriptors of `pid` (the process itself when 0). Reading our own
// folder opens one descriptor of its own, which is not counted.
inline int OpenDescriptors(pid_t pid = 0) {
  const int n = CountEntries(pid ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd");
  return pid ? n : n - 1;
}

inline int Threads(pid_t pid = 0) {
  return CountEntries(pid ? "/proc/" + std::to_string(pid) + "/task" : "/proc/self/task");
}

// A "VmRSS:" or "VmHWM:" line of /proc/<pid>/status, in KiB; -1 when missing.
inline long StatusKiB(pid_t pid, const char* key) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
  std::string word;
  while (in >> word) {
    if (word == key) {
      long kib = -1;
      in >> kib;
      return kib;
    }
  }
  return -1;
}

inline long ResidentKiB(pid_t pid = 0) { return StatusKiB(pid, "VmRSS:"); }
inline long PeakResidentKiB(pid_t pid = 0) { return StatusKiB(pid, "VmHWM:"); }

// TCP sockets in state CLOSE_WAIT (08 in /proc/net/tcp) whose local port is
// `localPort`, as seen from the calling process's network namespace.
inline int CloseWaitSockets(uint16_t localPort) {
  std::ifstream in("/proc/self/net/tcp");
  std::string line;
  std::getline(in, line);  // heading
  int n = 0;
  while (std::getline(in, line)) {
    // "  sl  local_address rem_address   st ..."; addresses are HEXIP:HEXPORT
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    const unsigned long port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
    if (state == "08" && port == localPort) ++n;
  }
  return n;
}

}  // namespace tevo::rig
