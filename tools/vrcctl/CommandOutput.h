#pragma once
// What one vrcctl command prints, for people or for scripts.
//
// The command's result is that of the first deciding call that did not give
// 1, else that of the last deciding call. People (the default) see only the
// command's data on standard output and, on failure, one line on standard
// error naming the command, the call, its result and meaning; -v adds every
// library call on standard error. With --json, standard output carries one
// JSON object: "command", "call", "result", "ok", "meaning", "exit_code" and
// the command's data fields.

#include <cstdio>
#include <string>

#include "JsonWriter.h"

namespace vrcctl {

class CCommandOutput {
 public:
  CCommandOutput(bool json, bool verbose) : json_(json), verbose_(verbose) {}

  void SetCommand(std::string command) { command_ = std::move(command); }
  bool Json() const { return json_; }

  // Records a library call and gives back its result. With -v prints it.
  // A call that does not decide (a probe) is only printed.
  int Call(const char* name, int result, bool decides = true);
  bool Failed() const { return failed_; }
  int Result() const { return result_; }

  // The command's data fields for --json.
  CJsonObject& Data() { return data_; }
  // A line of data for people (printf-style; nothing with --json).
  void Text(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // One JSON object on its own line now (status --watch); the final object
  // is then left out.
  void EmitJsonLine(const CJsonObject& object);
  // The common fields followed by `data`.
  CJsonObject Common() const;

  // Ends the command: the failure line, the JSON object. The exit code.
  int Finish();

 private:
  bool json_;
  bool verbose_;
  std::string command_;
  std::string call_;
  int result_ = 1;
  bool failed_ = false;
  bool streamed_ = false;
  CJsonObject data_;
};

}  // namespace vrcctl
