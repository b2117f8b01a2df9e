// vrcctl: a command-line HMI on the client library.
// Each sub-command runs InitBoard first (the library needs its reply window),
// then its export, and prints each call's result code and meaning.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ResultText.h"
#include "VRC734.h"

namespace {

int Report(const char* call, int result) {
  std::printf("%s -> %d (%s)\n", call, result, vrcctl::ResultText(result));
  return result;
}

// InitBoard; when it had to start the server (which it does not wait for),
// wait up to `waitMs` for the server's window and shake hands again.
int Init(int waitMs) {
  int r = Report("InitBoard", InitBoard());
  if (r != 1) return r;
  int server = 0, library = 0;
  // GetServerVersion is answered at once by a running server; -5 while none is.
  if (GetServerVersion(&library, &server) != -5 || waitMs <= 0) return r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (GetServerVersion(&library, &server) == -5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return Report("InitBoard", InitBoard());
}

void PrintVersion(const char* what, int v) {
  unsigned u = static_cast<unsigned>(v);
  std::printf("%s version %u.%u.%u.%u (0x%08X)\n", what, u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF, u);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vrcctl - command-line HMI for the controller link"};
  app.require_subcommand(1);
  int waitMs = 3000;
  app.add_option("--wait-server", waitMs, "ms to wait for a server that InitBoard started (0: no wait)");

  auto* init = app.add_subcommand("init", "find or start the server and shake hands");
  auto* version = app.add_subcommand("version", "library and server versions");
  auto* status = app.add_subcommand("status", "hex dump of the status area");
  int statusLen = 100;
  status->add_option("--len", statusLen, "bytes to show (0..4048)");

  CLI11_PARSE(app, argc, argv);

  int r = Init(waitMs);
  if (r != 1) return 1;
  if (init->parsed()) return 0;

  if (version->parsed()) {
    int library = 0, server = 0;
    r = Report("GetServerVersion", GetServerVersion(&library, &server));
    PrintVersion("library", library);
    if (r == 1) PrintVersion("server", server);
    return r == 1 ? 0 : 1;
  }
  if (status->parsed()) {
    if (statusLen < 0 || statusLen > 4048) {
      std::fprintf(stderr, "--len must be 0..4048\n");
      return 2;
    }
    unsigned char buf[4048] = {};
    r = Report("HMI_GetStatus", HMI_GetStatus(buf, statusLen));
    for (int i = 0; i < statusLen; ++i)
      std::printf("%02X%s", buf[i], (i % 16 == 15 || i + 1 == statusLen) ? "\n" : " ");
    return r == 1 ? 0 : 1;
  }
  return 0;
}
