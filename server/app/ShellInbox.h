#pragma once
// The GUI's input on its way to the window thread: each call queues one
// event and, when the queue was empty, posts one wake-up message to the main
// window; the window thread takes the events in the order they came.
//
// Thread rules: the IShellInput calls from any thread; Attach and Take on the
// window thread. Events that come before Attach wait in the queue.

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/WindowBus.h"
#include "server/app/ShellInput.h"

namespace tevo {

// WM_USER + 4: internal; operator input waits in the shell inbox.
inline constexpr uint32_t kWmShellInput = kWmUser + 4;

struct ShellEvent {
  enum class Kind { kCommand, kCheckbox, kJogPressed, kJogReleased, kFileChosen, kSysCommand, kTrayNotify };
  Kind kind = Kind::kCommand;
  int id = 0;             // control id, jog button, system command or tray icon id
  uint32_t value = 0;     // checkbox state (0/1) or tray mouse message
  std::string path;       // chosen file
};

class CShellInbox : public IShellInput {
 public:
  // The window that takes the events; queued events are announced now.
  void Attach(const WindowHandle& window);
  // The oldest queued event, if any.
  std::optional<ShellEvent> Take();

  void Command(int controlId) override;
  void CheckboxClicked(int controlId, bool checked) override;
  void JogPressed(int button) override;
  void JogReleased(int button) override;
  void FileChosen(int controlId, const std::string& path) override;
  void SysCommand(uint32_t command) override;
  void TrayNotify(uint32_t iconId, uint32_t mouseMessage) override;
  void CancelTransfer() override;

 private:
  void Queue(ShellEvent event);

  std::mutex mutex_;  // guards events_, window_ and announced_
  std::deque<ShellEvent> events_;
  WindowHandle window_;
  // A wake-up is posted and not yet answered by a Take that emptied the queue.
  bool announced_ = false;
};

}  // namespace tevo
