#pragma once
// Meaning of the library's result codes, for people reading vrcctl's output,
// and the exit code that each result gives.

namespace vrcctl {

// The meaning of `result`; `call` names the export, since the file
// transfers return the server's own codes.
const char* ResultText(const char* call, int result);

// Exit codes of vrcctl.
inline constexpr int kExitOk = 0;           // the call gave 1
inline constexpr int kExitOtherResult = 12; // a result with no code of its own
inline constexpr int kExitUsage = 64;       // unknown command or bad arguments

// 1 -> 0; -1..-7 -> 1..7; -9 -> 9; -11 -> 11; anything else -> 12.
int ExitCodeFor(int result);

// The table of exit codes, as shown at the end of vrcctl --help.
const char* ExitCodeHelp();

}  // namespace vrcctl
