#pragma once
// The headless log sink: each log line goes to standard output as one
// newline-terminated line (the "\r\n" of the log view is not doubled) and is
// flushed at once. Callable from any thread; writes are serialised by mutex_.

#include <cstdio>
#include <mutex>
#include <string>

namespace tevo {

class CConsoleLog {
 public:
  explicit CConsoleLog(std::FILE* out = stdout) : out_(out) {}
  void Write(const std::string& line);
  // The line without its trailing "\r\n" (or "\n").
  static std::string Trimmed(const std::string& line);

 private:
  std::mutex mutex_;  // serialises writes to out_
  std::FILE* out_;
};

}  // namespace tevo
