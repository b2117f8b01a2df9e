// A stand-in for the outside DHCP server program, built as "dhcpsrv.exe" for
// the launcher's tests. It makes a window titled "DHCP Server" (or the title
// in TEVO_STANDIN_TITLE), then appends one line per event to its record
// file (TEVO_STANDIN_RECORD, else "standin.log" beside the program):
//   "started <pid>"    once its window exists
//   "command <wParam>" for each kWmCommand
//   "close"            for kWmClose, after which it destroys its window and ends
//   "message <n>"      for any other message
//   "timed out"        when it ends by itself, 30 s after its start, so no
//                      test leaves it behind

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/Process.h"
#include "platform/WindowBus.h"

namespace {

constexpr auto kLifetime = std::chrono::seconds(30);

std::string gRecordPath;

void Record(const std::string& line) {
  int fd = open(gRecordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

}  // namespace

int main() {
  using namespace tevo;
  gRecordPath = CProcess::Env("TEVO_STANDIN_RECORD",
                              CProcess::FolderOf(CProcess::ExecutablePath()) + "/standin.log");
  const std::string title = CProcess::Env("TEVO_STANDIN_TITLE", "DHCP Server");
  bool closed = false;
  auto window = CWindowBus::CreateWindow(title, [&](uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
    if (message == kWmCommand) {
      Record("command " + std::to_string(wParam));
    } else if (message == kWmClose) {
      Record("close");
      closed = true;
    } else {
      Record("message " + std::to_string(message));
    }
    return 0;
  });
  if (!window) {
    Record("no window");
    return 2;
  }
  Record("started " + std::to_string(getpid()));
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (!closed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Record("timed out");
      break;
    }
    CWindowBus::WaitMessage(int(left.count()));
    BusMessage posted;
    while (!closed && CWindowBus::PeekMessage(&posted)) CWindowBus::DispatchMessage(posted);
  }
  window.reset();
  return 0;
}
