/*
 * Records which library call decides a command's result, prints people's text or JSON on standard
 * output, and at the end writes the failure line and the final JSON object and returns the exit
 * code from ExitCodeFor. Calls must come before Finish. Once EmitJsonLine has run, Finish prints
 * the final object only when the command failed.
 */
#include "CommandOutput.h"

#include <cstdarg>

#include "ResultText.h"

namespace vrcctl {

int CCommandOutput::Call(const char* name, int result, bool decides) {
  if (verbose_) std::fprintf(stderr, "%s -> %d (%s)\n", name, result, ResultText(name, result));
  // The first failing deciding call locks call_ and result_. Every later deciding call is still
  // printed with -v but changes nothing.
  if (decides && !failed_) {
    call_ = name;
    result_ = result;
    failed_ = result != 1;
  }
  return result;
}

void CCommandOutput::Text(const char* format, ...) {
  if (json_) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

CJsonObject CCommandOutput::Common() const {
  CJsonObject object;
  object.Add("command", command_);
  object.Add("call", call_);
  object.Add("result", result_);
  object.Add("ok", result_ == 1);
  object.Add("meaning", ResultText(call_.c_str(), result_));
  object.Add("exit_code", ExitCodeFor(result_));
  return object;
}

void CCommandOutput::EmitJsonLine(const CJsonObject& object) {
  streamed_ = true;
  std::printf("%s\n", object.Text().c_str());
  std::fflush(stdout);
}

int CCommandOutput::Finish() {
  std::fflush(stdout);
  if (failed_)
    std::fprintf(stderr, "vrcctl: %s: %s -> %d (%s)\n", command_.c_str(), call_.c_str(), result_,
                 ResultText(call_.c_str(), result_));
  if (json_ && (!streamed_ || failed_)) {
    std::string text = Common().Text();
    const std::string data = data_.Text();
    // Splices the data fields into the common object by dropping the closing brace of one and the
    // opening brace of the other, e.g. {"command":"x",...} and {"n":2} give
    // {"command":"x",...,"n":2}. Data of size 2 is {} and adds nothing.
    if (data.size() > 2) text = text.substr(0, text.size() - 1) + "," + data.substr(1);
    std::printf("%s\n", text.c_str());
  }
  std::fflush(stdout);
  return ExitCodeFor(result_);
}

}  // namespace vrcctl
