#pragma once
// Finding and starting the server program when no server window exists.

#include <string>

namespace tevo::client {

// TEVO_SERVER_PATH when set, else TEVO_SERVER in the "../bin" folder next to
// the folder of the module that holds this library.
std::string ServerProgramPath();

// Starts the server program detached and does not wait for it. True when it
// was started.
bool LaunchServer();

}  // namespace tevo::client
