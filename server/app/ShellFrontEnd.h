#pragma once
// A window shell on the GUI thread: the view of the shell model plus the
// event loop that runs it. The server runs the front end on the main thread
// and the window thread (which owns the TEVO-Server window and the shell
// model) on a thread of its own.

#include <functional>
#include <memory>
#include <string>

#include "server/app/ShellView.h"

namespace tevo {

class IShellInput;

class IShellFrontEnd : public IShellView {
 public:
  // Builds the window (hidden), the progress dialog and the tray icon with
  // its tip "TEVO-Server". Operator input goes to `input`. GUI thread.
  virtual void Build(IShellInput& input) = 0;
  // Runs the GUI's event loop until Close(). Returns the loop's exit code.
  virtual int Exec() = 0;
  // A message box before anything else is built (the refused second start).
  // Returns when the operator has closed it.
  virtual void ShowStartupMessage(const std::string& text) = 0;
};

// Makes the front end, or null when no display can be used (the server then
// runs headless). Called on the main thread before any other thread starts.
using ShellFrontEndFactory = std::function<std::unique_ptr<IShellFrontEnd>(int& argc, char** argv)>;

}  // namespace tevo
