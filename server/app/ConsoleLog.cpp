#include "server/app/ConsoleLog.h"

namespace tevo {

std::string CConsoleLog::Trimmed(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(0, end);
}

void CConsoleLog::Write(const std::string& line) {
  const std::string text = Trimmed(line);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace tevo
