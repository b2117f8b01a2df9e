#pragma once
// The headless log sink: each log line goes to standard output as one
// newline-terminated line (the "\r\n" of the log view is not doubled), in a
// single write so lines of different threads never mix. Callable from any
// thread.

#include <string>

namespace tevo {

class CConsoleLog {
 public:
  void Write(const std::string& line);
  // The line without its trailing "\r\n" (or "\n").
  static std::string Trimmed(const std::string& line);
};

}  // namespace tevo
