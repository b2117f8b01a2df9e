/*
 * Removes every trailing CR and LF from a log line, then writes it to the console with exactly one
 * newline.
 */
#include "server/app/ConsoleLog.h"

#include "platform/Console.h"

namespace tevo {

std::string CConsoleLog::Trimmed(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(0, end);
}

void CConsoleLog::Write(const std::string& line) { CConsole::WriteLine(Trimmed(line) + "\n"); }

}  // namespace tevo
