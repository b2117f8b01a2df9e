#pragma once
// What a process holds, read from /proc: open descriptors, threads, resident
// memory now and at its peak. For the level checks of long-running tests
// and for the load benches' figures. Linux only, like the tests that use it.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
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

// Sockets of `pid` in TCP state CLOSE_WAIT (state 08 in /proc/net/tcp), as
// seen from that process's network namespace.
inline int CloseWaitSockets(pid_t pid = 0) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/net/tcp" : "/proc/self/net/tcp");
  std::string line;
  std::getline(in, line);  // heading
  int n = 0;
  while (std::getline(in, line)) {
    // sl local_address rem_address st ...
    size_t pos = 0;
    for (int field = 0; field < 3 && pos != std::string::npos; ++field) {
      pos = line.find_first_not_of(' ', pos);
      pos = line.find(' ', pos);
    }
    pos = line.find_first_not_of(' ', pos);
    if (pos != std::string::npos && line.compare(pos, 2, "08") == 0) ++n;
  }
  return n;
}

}  // namespace tevo::rig
