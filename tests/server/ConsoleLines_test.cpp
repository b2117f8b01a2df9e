// Console lines from several threads at once, as the server writes them:
// its log lines, the LAN server's diagnostics and the DHCP server's event
// lines all go to standard output. Every line must arrive whole, never with
// part of another line inside it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/app/ConsoleLog.h"
#include "platform/Console.h"

namespace tevo {
namespace {

// Standard output redirected into a pipe for the life of the object; what
// came through is collected by a thread of its own.
class CCapturedOutput {
 public:
  CCapturedOutput() {
    if (pipe(fds_) != 0) return;
    saved_ = dup(STDOUT_FILENO);
    dup2(fds_[1], STDOUT_FILENO);
    close(fds_[1]);
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, size_t(n));
    });
  }
  // Restores standard output and returns what was written to it.
  std::string Finish() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
    close(saved_);
    reader_.join();
    close(fds_[0]);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

TEST(ConsoleLinesTest, LinesOfDifferentThreadsNeverMixMidLine) {
  constexpr int kThreads = 6;
  constexpr int kLines = 4000;
  constexpr int kLanWriters = 2;
  CConsoleLog log;
  CCapturedOutput output;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (t < kLanWriters) {
          // A transport's console line, printed as the LAN server prints its own.
          CConsole::WriteLine("TCP server is closed!\r\n");
        } else {
          log.Write("log line from writer " + std::to_string(t) + " number " + std::to_string(i) + "\r\n");
        }
      }
    });
  }
  for (std::thread& w : writers) w.join();
  const std::string text = output.Finish();

  std::istringstream lines(text);
  std::string line;
  size_t total = 0, closed = 0;
  std::set<std::string> logged;
  while (std::getline(lines, line)) {
    ++total;
    if (line == "TCP server is closed!\r") {
      ++closed;
      continue;
    }
    ASSERT_EQ(line.rfind("log line from writer ", 0), 0u) << "a mixed line: \"" << line << "\"";
    logged.insert(line);
  }
  EXPECT_EQ(closed, size_t(kLanWriters * kLines));
  EXPECT_EQ(logged.size(), size_t((kThreads - kLanWriters) * kLines));
  EXPECT_EQ(total, size_t(kThreads * kLines));
}

}  // namespace
}  // namespace tevo
