/*
 * Writes lines to standard output under one process-wide lock, so lines written through WriteLine
 * do not interleave between threads; any write error but EINTR drops the rest of the line, and
 * IgnoreBrokenPipes makes a closed reader give EPIPE instead of ending the process.
 */
#include "platform/Console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tevo {
namespace {

std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void CConsole::WriteLine(std::string_view line) {
  std::lock_guard<std::mutex> hold(OutputLock());
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EPIPE, EBADF, ENOSPC...: nobody to tell, the line is dropped
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void CConsole::IgnoreBrokenPipes() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace tevo
