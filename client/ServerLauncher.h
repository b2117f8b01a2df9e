#pragma once
// Finding and starting the server program when no server window exists.

#include <string>

namespace tevo::client {

// File name, in the runtime folder, of the output of a server that the
// library started.
inline constexpr const char kServerLogName[] = "TEVO_SERVER.log";

// TEVO_SERVER_PATH when set, else TEVO_SERVER in the "../bin" folder next to
// the folder of the module that holds this library (the build tree), else,
// when only that one exists, TEVO_SERVER in the bin folder of the install
// layout the library was built for (lib/<triplet>/../../bin).
std::string ServerProgramPath();

// Where a started server writes its standard output and error:
// kServerLogName in the window bus's runtime folder.
std::string ServerLogPath();

// Starts the server program detached and does not wait for it. True when it
// was started. The server gets none of the caller's descriptors: its input is
// /dev/null and its output goes to ServerLogPath(), emptied at each start, so
// an HMI whose output is a pipe sees that pipe end with the HMI itself.
bool LaunchServer();

}  // namespace tevo::client
