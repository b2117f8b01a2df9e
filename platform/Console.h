#pragma once
// The process's console output: diagnostic lines on standard output, each
// written whole with one write, so lines of different threads never mix
// mid-line; and the process-wide rule that writing to a pipe or socket whose
// reader has gone is an error to the writer, never a signal that ends the
// process.
//
// Thread rules: every call may run on any thread at any time.

#include <string_view>

namespace tevo {

class CConsole {
 public:
  // Writes `line` exactly as given (it carries its own line end) to standard
  // output in one write; a short write is completed under the module's lock,
  // so no other line gets in between. A closed or failing output is ignored:
  // the line is lost, the caller goes on.
  static void WriteLine(std::string_view line);
  // From now on a write to a pipe or socket without a reader fails with an
  // error instead of raising SIGPIPE. Idempotent.
  static void IgnoreBrokenPipes();
};

}  // namespace tevo
