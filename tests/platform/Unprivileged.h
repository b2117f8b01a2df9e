#pragma once
// Runs a piece of a test without root's rights, so that file permissions
// count: root passes every permission check, and tests often run as root.
// As root, the work runs in a child process that has become the user
// "nobody" (65534); otherwise it runs right here, as the caller.
//
// The work returns 0 when all it checked held, else a number that says what
// failed (it may print why on standard error). What it changes on disk is
// seen by the caller afterwards; what it changes in memory is not, when it
// ran in the child.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tevo::rig {

inline constexpr uid_t kNobody = 65534;

// The work's result; -1 when the child could not drop root's rights or did
// not end normally.
inline int RunUnprivileged(const std::function<int()>& work) {
  if (geteuid() != 0) return work();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(255);
    }
    _exit(work() & 0x7f);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tevo::rig
