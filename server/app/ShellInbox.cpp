/*
 * Collects GUI input as ShellEvent records in a mutex-guarded deque and wakes the attached window
 * with a single kWmShellInput post per batch. The window thread then calls Take repeatedly until
 * it returns nothing. The announced_ flag ties posts and takes together: Queue posts only while it
 * is false, and Take clears it only when it finds the queue empty.
 */
#include "server/app/ShellInbox.h"

#include "server/controller/FileTransfer.h"

namespace tevo {

void CShellInbox::Attach(const WindowHandle& window) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = window;
  // A failed post leaves announced_ false, so the next Queue tries again.
  if (!events_.empty() && !announced_) announced_ = CWindowBus::PostMessage(window_, kWmShellInput, 0, 0);
}

std::optional<ShellEvent> CShellInbox::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.empty()) {
    // Only the empty answer rearms the wake-up; a window thread that stops taking early gets no
    // further message.
    announced_ = false;
    return std::nullopt;
  }
  ShellEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void CShellInbox::Queue(ShellEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
  // One wake-up at a time: the window thread takes events until the queue is
  // empty, so a burst of input costs one message.
  if (!announced_ && window_) announced_ = CWindowBus::PostMessage(window_, kWmShellInput, 0, 0);
}

void CShellInbox::Command(int controlId) { Queue({ShellEvent::Kind::kCommand, controlId, 0, {}}); }

void CShellInbox::CheckboxClicked(int controlId, bool checked) {
  Queue({ShellEvent::Kind::kCheckbox, controlId, checked ? 1u : 0u, {}});
}

void CShellInbox::JogPressed(int button) { Queue({ShellEvent::Kind::kJogPressed, button, 0, {}}); }

void CShellInbox::JogReleased(int button) { Queue({ShellEvent::Kind::kJogReleased, button, 0, {}}); }

void CShellInbox::FileChosen(int controlId, const std::string& path) {
  Queue({ShellEvent::Kind::kFileChosen, controlId, 0, path});
}

void CShellInbox::SysCommand(uint32_t command) {
  Queue({ShellEvent::Kind::kSysCommand, static_cast<int>(command), 0, {}});
}

void CShellInbox::TrayNotify(uint32_t iconId, uint32_t mouseMessage) {
  Queue({ShellEvent::Kind::kTrayNotify, static_cast<int>(iconId), mouseMessage, {}});
}

void CShellInbox::CancelTransfer() { CFileTransfer::CancelFlag().store(1); }

}  // namespace tevo
