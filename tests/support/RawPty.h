#pragma once
// A pseudo-terminal pair for serial tests: the test plays the far end on the
// master, in raw mode so that no byte is translated or echoed.

#include <pty.h>
#include <termios.h>

#include <string>

namespace tevo::rig {

// Opens the pair; false when the system has none to give.
inline bool OpenRawPty(int* master, int* slave, std::string* slavePath) {
  char name[128];
  if (openpty(master, slave, name, nullptr, nullptr) != 0) return false;
  *slavePath = name;
  termios tio{};
  if (tcgetattr(*master, &tio) != 0) return false;
  cfmakeraw(&tio);
  return tcsetattr(*master, TCSANOW, &tio) == 0;
}

}  // namespace tevo::rig
