#pragma once
// Where the server's log lines go. A line is UTF-8 text ending in "\r\n", as
// the log view shows it. The window shell or the headless runner provides the
// sink; an empty sink drops the lines.

#include <functional>
#include <string>

namespace tevo {

using LogSink = std::function<void(const std::string& line)>;

}  // namespace tevo
