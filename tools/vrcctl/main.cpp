// vrcctl: a command-line HMI on the client library, one sub-command per
// export. Each run calls InitBoard first (the library needs its reply
// window; when it had to start the server it waits for it), then its export.
// It prints the command's data (or, with --json, one JSON object), a failure
// as one line on standard error, and exits with a code that follows the
// call's result (vrcctl --help lists them). The link (type, target) lives in
// the server, so it carries over from one run to the next.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CommandOutput.h"
#include "JsonWriter.h"
#include "ProgressBar.h"
#include "ProgressLine.h"
#include "ResultText.h"
#include "StatusWord.h"
#include "VRC734.h"

namespace {

using vrcctl::CCommandOutput;
using vrcctl::CJsonObject;

// Set by the SIGINT and SIGTERM handler and polled by Watch; the sig_atomic_t type makes the store
// from the handler well defined.
volatile std::sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

// InitBoard; when it had to start the server (which it does not wait for),
// wait up to `waitMs` for the server's window and shake hands again.
int Init(CCommandOutput& out, int waitMs) {
  // A failing first handshake is returned as is; only a success goes on to check whether a server
  // answers.
  int r = out.Call("InitBoard", InitBoard());
  if (r != 1) return r;
  int server = 0, library = 0;
  // GetServerVersion is answered at once by a running server; -5 while none is.
  if (out.Call("GetServerVersion", GetServerVersion(&library, &server), false) != -5 || waitMs <= 0) return r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // Polls every 50 ms until the server answers or the deadline passes, about 60 tries for the
  // default 3000 ms; the loop also ends at the deadline when no server came up.
  while (GetServerVersion(&library, &server) == -5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The second handshake's result, not the first one's, decides whether the command's action runs.
  return out.Call("InitBoard", InitBoard());
}

std::string VersionText(int v) {
  // The value is cast to unsigned so that shifting the top byte never sign-extends; 0x01020304
  // reads as 1.2.3.4.
  const unsigned u = static_cast<unsigned>(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
  return buf;
}

// Produces lower-case hex with no separators, two digits per byte; the 3-byte buffer holds two
// digits and the terminator.
std::string Hex(const unsigned char* bytes, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    s += b;
  }
  return s;
}

void HexDump(CCommandOutput& out, const unsigned char* bytes, int n) {
  // Prints sixteen upper-case bytes per row with spaces between them and a newline after every
  // 16th byte and after the last; n of 0 prints nothing.
  for (int i = 0; i < n; ++i) out.Text("%02X%s", bytes[i], (i % 16 == 15 || i + 1 == n) ? "\n" : " ");
}

// Bytes given as hex text ("0b 00 00 00 00" or "0b00000000").
std::vector<unsigned char> ParseHex(const std::string& text) {
  std::vector<unsigned char> out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  // Non-hex characters are dropped first, and an odd digit count loses its last digit, e.g. "0b 0"
  // gives the single byte 0x0b.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // Returns -1 when the file is missing or its size cannot be read, so callers can tell that case
  // from an empty file.
  return ec ? -1 : static_cast<int64_t>(size);
}

int TransferPercent() {
  int percent = -1;
  // The call's result code is ignored; if it leaves percent alone, -1 tells the bar that no figure
  // is known yet.
  GetTransferProgress(&percent);
  return percent;
}

std::string BitsText(const std::vector<std::string>& bits) {
  std::string s;
  for (const auto& b : bits) s += (s.empty() ? "" : " ") + b;
  // A dash stands for no set bits, so neither the text nor the watch key ever has an empty field.
  return s.empty() ? "-" : s;
}

std::string BitsJson(const std::vector<std::string>& bits) {
  std::vector<std::string> quoted;
  for (const auto& b : bits) quoted.push_back(vrcctl::JsonQuote(b));
  return vrcctl::JsonArray(quoted);
}

void AddStatusFields(CJsonObject& json, const vrcctl::StatusView& view) {
  // The word is widened to int64_t so that a value with bit 31 set stays positive in the JSON.
  json.Add("word", int64_t(view.word));
  json.AddRaw("bits", BitsJson(view.bits));
  json.Add("status_valid", view.valid);
}

// status --watch: the status word and the link, printed each time they
// change. Status pushes reach the library only while it is inside a call, so
// a cheap call (GetCurCanUseCommType, which also tells the usable transports)
// is made every `intervalMs`; its reply carries the server's status too.
void Watch(CCommandOutput& out, int intervalMs, int count) {
  // Ctrl-C or a termination signal only sets the flag, so the current round finishes and Watch
  // returns normally to main, which writes the output.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  const auto start = std::chrono::steady_clock::now();
  std::string last;
  // A count of 0 or less watches until interrupted; otherwise at most count looks are made,
  // including looks that print nothing.
  for (int round = 0; (count <= 0 || round < count) && !gInterrupted; ++round) {
    if (round > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
      // Sleeping in 10 ms steps lets an interrupt end the wait within about 10 ms instead of a
      // whole interval.
      while (std::chrono::steady_clock::now() < until && !gInterrupted)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int mask = 0;
    // This call lets the pushes in and reports the transports; a result of -5 also shows that the
    // server is down.
    const int pumped = out.Call("GetCurCanUseCommType", GetCurCanUseCommType(&mask), false);
    unsigned char bytes[100] = {};
    // A failing status read ends the watch at once.
    if (out.Call("HMI_GetStatus", HMI_GetStatus(bytes, sizeof bytes)) != 1) return;
    const vrcctl::StatusView view = vrcctl::DecodeStatus(bytes, sizeof bytes);
    const bool server = pumped != -5;
    const bool lan = pumped == 1 && (mask & 1), usb = pumped == 1 && (mask & 2);
    char key[160];
    // The key joins every shown field except the time, so a line is printed on the first round and
    // then only when some field changes.
    std::snprintf(key, sizeof key, "%d %d %d %d %08X %s", server, view.valid, lan, usb, view.word,
                  BitsText(view.bits).c_str());
    if (last == key) continue;
    last = key;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (out.Json()) {
      CJsonObject line = out.Common();
      line.Add("time", t);
      line.Add("server", server);
      line.Add("lan", lan);
      line.Add("usb", usb);
      AddStatusFields(line, view);
      out.EmitJsonLine(line);
    } else {
      std::string transports = lan ? "LAN" : "";
      if (usb) transports += transports.empty() ? "USB" : ",USB";
      out.Text("[%8.3f s] server %s, status %s, transports %s, word 0x%08X: %s\n", t, server ? "up" : "down",
               view.valid ? "valid" : "stale", transports.empty() ? "none" : transports.c_str(), view.word,
               BitsText(view.bits).c_str());
      // Flushed each time so that a reader on a pipe sees the line at once while the watch goes
      // on.
      std::fflush(stdout);
    }
  }
}

// Whether the command's own arguments ask for JSON (for usage errors, found
// before the options are parsed).
bool WantsJson(int argc, char** argv) {
  // The raw arguments are scanned because the parse failed, so the json flag's variable may never
  // have been set.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vrcctl - command-line HMI for the controller link"};
  // Exactly one sub-command is required; with none, parse throws and main exits with the usage
  // code.
  app.require_subcommand(1);
  app.fallthrough();  // the options below may follow the sub-command
  int waitMs = 3000;
  bool json = false, verbose = false;
  app.add_option("--wait-server", waitMs, "ms to wait for a server that InitBoard started (0: no wait)");
  app.add_flag("--json", json, "print one JSON object on standard output (for scripts)");
  app.add_flag("-v,--verbose", verbose, "print every library call and its result on standard error");
  app.footer(vrcctl::ExitCodeHelp());

  // Arguments shared by the sub-commands below.
  int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  unsigned u1 = 0;
  float f[6] = {};
  std::string text, hex;
  // Defaults: status and read show 100 bytes, the watch looks every 200 ms, and a count of 0 means
  // no limit; only the chosen sub-command's options are parsed into these shared variables.
  int len = 100;
  bool watch = false;
  int intervalMs = 200, count = 0;

  std::string command;
  std::function<void(CCommandOutput&)> action;
  // Registers a sub-command whose parse callback records its name and action; nothing runs during
  // parsing, and main calls the action only after the handshake succeeds.
  auto add = [&](const char* name, const char* help, std::function<void(CCommandOutput&)> act) {
    CLI::App* sub = app.add_subcommand(name, help);
    sub->callback([&command, &action, name, act] {
      command = name;
      action = act;
    });
    return sub;
  };
  // Progress is drawn only when standard error is a terminal, so redirected output gets no
  // carriage-return lines.
  const bool drawBars = isatty(STDERR_FILENO) != 0;

  // init runs only the handshake that every command makes first, so its action is empty.
  add("init", "find or start the server and shake hands", [](CCommandOutput&) {});
  add("version", "library and server versions", [](CCommandOutput& out) {
    int library = 0, server = 0;
    const int r = out.Call("GetServerVersion", GetServerVersion(&library, &server));
    // The library line is printed whatever r is; the server line is printed only when r is 1.
    out.Text("library version %s (0x%08X)\n", VersionText(library).c_str(), unsigned(library));
    out.Data().Add("library", VersionText(library)).Add("library_code", unsigned(library));
    if (r == 1) {
      out.Text("server version %s (0x%08X)\n", VersionText(server).c_str(), unsigned(server));
      out.Data().Add("server", VersionText(server)).Add("server_code", unsigned(server));
    }
  });
  // Round trips through the library and the server: GetServerVersion is
  // answered by the server's window at once, so this times the request path
  // alone (no controller).
  auto* ping = add("ping", "time N GetServerVersion round trips (the request path, no controller)",
                   [&](CCommandOutput& out) {
    // A count of 0 or less falls back to 100 round trips.
    const int n = i1 > 0 ? i1 : 100;
    std::vector<double> us;
    us.reserve(size_t(n));
    int library = 0, server = 0;
    for (int k = 0; k < n; ++k) {
      const auto start = std::chrono::steady_clock::now();
      const int r = GetServerVersion(&library, &server);
      const auto took = std::chrono::steady_clock::now() - start;
      // The first failing round trip is reported and ends the command without timings.
      if (r != 1) {
        out.Call("GetServerVersion", r);
        return;
      }
      us.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    // A single success is recorded for the whole run, because the separate calls were not passed
    // through Call.
    out.Call("GetServerVersion", 1);
    std::sort(us.begin(), us.end());
    // Both figures index the sorted list: with n of 100, p50 is us[50] and p99 is us[99]; min
    // keeps the index in range for small n, e.g. n of 1 uses us[0] for both.
    const double p50 = us[us.size() / 2];
    const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    out.Text("%d round trips: p50 %.0f us, p99 %.0f us\n", n, p50, p99);
    out.Data().Add("round_trips", n).Add("p50_us", p50).Add("p99_us", p99);
  });
  ping->add_option("count", i1, "round trips (default 100)");
  auto* status = add("status", "the status area: hex dump and the status word's bits; --watch follows it", [&](CCommandOutput& out) {
    // The interval is raised to at least 10 ms.
    if (watch) return Watch(out, intervalMs < 10 ? 10 : intervalMs, count);
    unsigned char buf[4048] = {};
    // A length outside the 4048-byte buffer is reported as result -2 without calling the library.
    if (len < 0 || len > 4048) {
      out.Call("HMI_GetStatus", -2);
      return;
    }
    if (out.Call("HMI_GetStatus", HMI_GetStatus(buf, len)) != 1) return;
    unsigned char head[100] = {};
    // A second, fixed 100-byte read feeds the decoder, so the word and the valid flag come out
    // whole even with --len 0.
    HMI_GetStatus(head, sizeof head);
    const vrcctl::StatusView view = vrcctl::DecodeStatus(head, sizeof head);
    HexDump(out, buf, len);
    out.Text("word 0x%08X: %s; status %s\n", view.word, BitsText(view.bits).c_str(), view.valid ? "valid" : "stale");
    out.Data().Add("length", len).Add("hex", Hex(buf, len));
    AddStatusFields(out.Data(), view);
  });
  status->add_option("--len", len, "bytes to show (0..4048)");
  status->add_flag("--watch", watch, "print the status word and link each time they change (Ctrl-C ends)");
  status->add_option("--interval", intervalMs, "with --watch: ms between looks (default 200)");
  status->add_option("--count", count, "with --watch: end after this many looks (0: until interrupted)");

  // Link and server.
  add("comm-types", "GetCurCanUseCommType: usable transports", [](CCommandOutput& out) {
    int mask = 0;
    const int r = out.Call("GetCurCanUseCommType", GetCurCanUseCommType(&mask));
    if (r != 1) return;
    // Bit 0 of the mask stands for LAN and bit 1 for USB, as in Watch.
    out.Text("mask 0x%X (LAN %s, USB %s)\n", mask, mask & 1 ? "yes" : "no", mask & 2 ? "yes" : "no");
    out.Data().Add("mask", mask).Add("lan", (mask & 1) != 0).Add("usb", (mask & 2) != 0);
  });
  add("link-type", "SetLinkType: 0 LAN, 1 USB", [&](CCommandOutput& out) { out.Call("SetLinkType", SetLinkType(i1)); })
      ->add_option("type", i1)->required();
  add("clients", "GetClientNum and GetClientInfo of each controller", [](CCommandOutput& out) {
    int count = 0;
    if (out.Call("GetClientNum", GetClientNum(&count)) != 1) return;
    out.Text("%d controller(s)\n", count);
    std::vector<std::string> rows;
    // Controllers are numbered from 1; the first failing GetClientInfo stops the list, and the
    // JSON keeps the reported count alongside only the rows read.
    for (int i = 1; i <= count; ++i) {
      int id = 0, serial = 0;
      if (out.Call("GetClientInfo", GetClientInfo(i, &id, &serial)) != 1) break;
      out.Text("  %d: id %d serial 0x%08X\n", i, id, unsigned(serial));
      rows.push_back(CJsonObject().Add("index", i).Add("id", id).Add("serial", unsigned(serial)).Text());
    }
    out.Data().Add("count", count).AddRaw("clients", vrcctl::JsonArray(rows));
  });
  auto* open = add("open-link", "OpenLink on a controller id", [&](CCommandOutput& out) { out.Call("OpenLink", OpenLink(i1, i2)); });
  open->add_option("target", i1)->required();
  open->add_option("extra", i2);
  add("close-link", "CloseLink", [&](CCommandOutput& out) { out.Call("CloseLink", CloseLink(i1)); })->add_option("target", i1)->required();
  add("board-version", "GetBoardVersion", [](CCommandOutput& out) {
    int a = 0, b = 0;
    if (out.Call("GetBoardVersion", GetBoardVersion(&a, &b)) != 1) return;
    out.Text("0x%08X 0x%08X\n", unsigned(a), unsigned(b));
    out.Data().Add("first", unsigned(a)).Add("second", unsigned(b));
  });
  add("logic-id", "SetClientLogicID", [&](CCommandOutput& out) { out.Call("SetClientLogicID", SetClientLogicID(i1)); })
      ->add_option("id", i1)->required();
  add("exec-mode", "SetCmdExecuteMode (kept in this process only)",
      [&](CCommandOutput& out) { out.Call("SetCmdExecuteMode", SetCmdExecuteMode(i1)); })->add_option("mode", i1)->required();
  add("send", "Send_Data: raw payload bytes in hex", [&](CCommandOutput& out) {
    auto bytes = ParseHex(hex);
    // An empty argument, or one with no hex digits, sends zero bytes.
    out.Call("Send_Data", Send_Data(int(bytes.size()), bytes.data()));
  })->add_option("hex", hex)->required();
  auto* read = add("read", "Read_Data: raw payload bytes in hex, then the answer", [&](CCommandOutput& out) {
    auto bytes = ParseHex(hex);
    // A negative --len gives an empty answer buffer instead of a negative size.
    std::vector<unsigned char> answer(size_t(len < 0 ? 0 : len));
    if (out.Call("Read_Data", Read_Data(int(bytes.size()), bytes.data(), len, answer.data())) != 1) return;
    HexDump(out, answer.data(), len);
    out.Data().Add("hex", Hex(answer.data(), len));
  });
  read->add_option("hex", hex)->required();
  read->add_option("--len", len, "answer bytes (0..1024)");

  // Files.
  add("file-num", "GetFileNum of a type", [&](CCommandOutput& out) {
    int first = 0, count = 0;
    if (out.Call("GetFileNum", GetFileNum(i1, &first, &count)) != 1) return;
    out.Text("first %d, %d file(s)\n", first, count);
    out.Data().Add("first", first).Add("count", count);
  })->add_option("type", i1)->required();
  auto* files = add("files", "GetFileNum then Open_File of each file of a type, as a table", [&](CCommandOutput& out) {
    int first = 0, count = 0;
    if (out.Call("GetFileNum", GetFileNum(i1, &first, &count)) != 1) return;
    std::vector<std::string> rows;
    std::string table;
    for (int i = 1; i <= count; ++i) {
      unsigned char info[15] = {};
      // The first failing Open_File stops the table; the count line then shows only the rows
      // actually read.
      if (out.Call("Open_File", Open_File(i1, i, info)) != 1) break;
      uint32_t size;
      // Each 15-byte record is read as an 8-byte name, a 3-byte extension and a 4-byte size in
      // host byte order; trailing spaces and NULs are trimmed, so "README  TXT" becomes
      // README.TXT.
      std::memcpy(&size, info + 11, 4);
      std::string base(reinterpret_cast<char*>(info), 8), ext(reinterpret_cast<char*>(info + 8), 3);
      while (!base.empty() && (base.back() == ' ' || base.back() == '\0')) base.pop_back();
      while (!ext.empty() && (ext.back() == ' ' || ext.back() == '\0')) ext.pop_back();
      const std::string name = ext.empty() ? base : base + "." + ext;
      char row[80];
      std::snprintf(row, sizeof row, "%3d  %-12s  %10u\n", i, name.c_str(), size);
      table += row;
      rows.push_back(CJsonObject().Add("index", i).Add("name", name).Add("size", int64_t(size)).Text());
    }
    out.Text("  #  NAME                SIZE\n%s%d file(s)\n", table.c_str(), int(rows.size()));
    out.Data().Add("type", i1).Add("count", count).AddRaw("files", vrcctl::JsonArray(rows));
  });
  files->add_option("type", i1)->required();
  auto* dl = add("download", "DownloadFile: a PC file to the controller, with a progress bar", [&](CCommandOutput& out) {
    // The bar polls TransferPercent from its own thread while DownloadFile blocks this one.
    vrcctl::CProgressBar bar("download", TransferPercent, drawBars && !out.Json());
    const int r = DownloadFile(i1, text.c_str());
    // The bar is finished before the result is reported, so its line ends before any error line,
    // and its last percentage is kept for the JSON.
    const int percent = bar.Finish();
    out.Call("DownloadFile", r);
    // bytes is the local file's size, or -1 when that cannot be read.
    out.Data().Add("type", i1).Add("path", text).Add("bytes", FileSize(text)).Add("progress", percent);
  });
  dl->add_option("type", i1)->required();
  dl->add_option("path", text)->required();
  auto* ul = add("upload", "UploadFile: a controller file to a PC file", [&](CCommandOutput& out) {
    int r;
    {
      // The line counts the growing size of the PC file as it is written; a total of 0 leaves out
      // the "of" figure.
      vrcctl::CProgressLine progress("upload", [&] { return FileSize(text); }, 0, drawBars && !out.Json());
      r = UploadFile(i1, i2, text.c_str());
      progress.Finish(FileSize(text));
    }
    // The progress line is finished and destroyed in the block above before the result is
    // reported.
    out.Call("UploadFile", r);
    // bytes is the written file's size only on success; otherwise it is -1.
    out.Data().Add("type", i1).Add("index", i2).Add("path", text).Add("bytes", r == 1 ? FileSize(text) : int64_t(-1));
  });
  ul->add_option("type", i1)->required();
  ul->add_option("index", i2)->required();
  ul->add_option("path", text)->required();
  auto* del = add("delete", "DeletFile", [&](CCommandOutput& out) { out.Call("DeletFile", DeletFile(i1, i2)); });
  del->add_option("type", i1)->required();
  del->add_option("index", i2)->required();
  add("delete-all", "DeletAll of a type", [&](CCommandOutput& out) { out.Call("DeletAll", DeletAll(i1)); })->add_option("type", i1)->required();
  auto* rfd = add("read-file-data", "ReadFileData a b offset count", [&](CCommandOutput& out) {
    // The buffer has one byte more than requested, so a zero or negative count still gives a valid
    // pointer.
    std::vector<unsigned char> data(size_t(i4 > 0 ? i4 : 0) + 1);
    int got = 0;
    if (out.Call("ReadFileData", ReadFileData(i1, i2, i3, i4, data.data(), &got)) != 1) return;
    // Only got bytes are shown, which may be fewer than requested.
    HexDump(out, data.data(), got);
    out.Data().Add("count", got).Add("hex", Hex(data.data(), got));
  });
  rfd->add_option("a", i1)->required();
  rfd->add_option("b", i2)->required();
  rfd->add_option("offset", i3)->required();
  rfd->add_option("count", i4)->required();

  // Machine.
  auto* jog = add("jog", "HMI_Jog axis (from 1) speed", [&](CCommandOutput& out) { out.Call("HMI_Jog", HMI_Jog(i1, f[0])); });
  jog->add_option("axis", i1)->required();
  jog->add_option("speed", f[0])->required();
  auto* line = add("fast-line", "HMI_FastLine4 with six values", [&](CCommandOutput& out) {
    out.Call("HMI_FastLine4", HMI_FastLine4(f[0], f[1], f[2], f[3], f[4], f[5]));
  });
  // The six values are the required positional options v1 to v6.
  for (int i = 0; i < 6; ++i) line->add_option("v" + std::to_string(i + 1), f[i])->required();
  add("start", "HMI_StartWork mode", [&](CCommandOutput& out) { out.Call("HMI_StartWork", HMI_StartWork(i1)); })->add_option("mode", i1)->required();
  add("pause", "HMI_PauseWork", [](CCommandOutput& out) { out.Call("HMI_PauseWork", HMI_PauseWork()); });
  add("resume", "HMI_ResumeWork", [](CCommandOutput& out) { out.Call("HMI_ResumeWork", HMI_ResumeWork()); });
  add("stop", "HMI_Stop", [](CCommandOutput& out) { out.Call("HMI_Stop", HMI_Stop()); });
  add("home-all", "HMI_DatumAll", [](CCommandOutput& out) { out.Call("HMI_DatumAll", HMI_DatumAll()); });
  add("home", "HMI_Datum axis (from 1)", [&](CCommandOutput& out) { out.Call("HMI_Datum", HMI_Datum(i1)); })->add_option("axis", i1)->required();
  auto* laser = add("laser", "HMI_SetLaserMode mode (0..2) on", [&](CCommandOutput& out) {
    out.Call("HMI_SetLaserMode", HMI_SetLaserMode(u1, i1));
  });
  laser->add_option("mode", u1)->required();
  laser->add_option("on", i1)->required();
  add("logic-point", "HMI_SetLogicPoint", [](CCommandOutput& out) { out.Call("HMI_SetLogicPoint", HMI_SetLogicPoint()); });
  add("cancel-logic-point", "HMI_CancelLogicPoint", [](CCommandOutput& out) { out.Call("HMI_CancelLogicPoint", HMI_CancelLogicPoint()); });
  auto* dnc = add("dnc", "HMI_StartDNCWork: stream a work file, with a progress bar; waits while the controller asks for data",
                  [&](CCommandOutput& out) {
    vrcctl::CProgressBar bar("dnc", TransferPercent, drawBars && !out.Json());
    const int r = HMI_StartDNCWork(text.c_str());
    if (r == 1) {
      // The server streams while the controller asks for data (status bit
      // 0x100); any call lets the status and progress pushes in.
      unsigned char status[4] = {};
      // The loop runs at least once and looks every 100 ms; bit 8 of the little-endian word is bit
      // 0 of byte 1, so only the first 4 bytes are read.
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int mask = 0;
        out.Call("GetCurCanUseCommType", GetCurCanUseCommType(&mask), false);
        HMI_GetStatus(status, 4);
      } while (status[1] & 0x01);
    }
    const int percent = bar.Finish();
    // The streaming result is reported after the bar ends, so the bar's line never mixes with it.
    out.Call("HMI_StartDNCWork", r);
    out.Data().Add("path", text).Add("bytes", FileSize(text)).Add("progress", percent);
  });
  dnc->add_option("path", text)->required();
  auto* wwd = add("work-while-download", "HMI_StartWorkWhileDownload path flag", [&](CCommandOutput& out) {
    out.Call("HMI_StartWorkWhileDownload", HMI_StartWorkWhileDownload(text.c_str(), i1));
  });
  wwd->add_option("path", text)->required();
  wwd->add_option("flag", i1)->required();
  auto* da = add("gradual-da", "HMI_GradualDA channel start end fourth", [&](CCommandOutput& out) {
    out.Call("HMI_GradualDA", HMI_GradualDA(i1, i2, i3, i4));
  });
  da->add_option("channel", i1)->required();
  da->add_option("start", i2)->required();
  da->add_option("end", i3)->required();
  da->add_option("fourth", i4)->required();

  // Parameters, outputs, alarms.
  auto* setp = add("set-param", "SetSystemParam name value", [&](CCommandOutput& out) {
    out.Call("SetSystemParam", SetSystemParam(text.c_str(), f[0]));
  });
  setp->add_option("name", text)->required();
  setp->add_option("value", f[0])->required();
  add("get-param", "GetSystemParam name", [&](CCommandOutput& out) {
    int value = 0;
    if (out.Call("GetSystemParam", GetSystemParam(text.c_str(), &value)) != 1) return;
    float v;
    // The parameter comes back as a float's bits in an int, so its bytes are copied into a float
    // rather than converted, and the raw bits also go to the JSON.
    std::memcpy(&v, &value, 4);
    out.Text("%s = %g (0x%08X)\n", text.c_str(), double(v), unsigned(value));
    out.Data().Add("name", text).Add("value", double(v)).Add("raw", unsigned(value));
  })->add_option("name", text)->required();
  add("keyboard-source", "SetKeyBoardCmdExcuteSrc", [&](CCommandOutput& out) {
    out.Call("SetKeyBoardCmdExcuteSrc", SetKeyBoardCmdExcuteSrc(i1));
  })->add_option("source", i1)->required();
  auto* output = add("output", "SetOutputStatus_Bit output state", [&](CCommandOutput& out) {
    out.Call("SetOutputStatus_Bit", SetOutputStatus_Bit(i1, i2));
  });
  output->add_option("output", i1)->required();
  output->add_option("state", i2)->required();
  add("clear-alarm", "ClearMachineAlm selector", [&](CCommandOutput& out) { out.Call("ClearMachineAlm", ClearMachineAlm(i1)); })
      ->add_option("selector", i1)->required();
  add("errors", "GetAllOfErrorCode", [](CCommandOutput& out) {
    // Twenty codes are read, and all of them are printed, zeros included.
    unsigned codes[20] = {};
    if (out.Call("GetAllOfErrorCode", GetAllOfErrorCode(codes)) != 1) return;
    std::vector<std::string> values;
    for (int i = 0; i < 20; ++i) {
      out.Text("%u%s", codes[i], i == 19 ? "\n" : " ");
      values.push_back(std::to_string(codes[i]));
    }
    out.Data().AddRaw("codes", vrcctl::JsonArray(values));
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and the other zero-code exits go through CLI11's own exit.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    // Any other parse error prints one line; when --json appears, a usage object is also printed,
    // so scripts get JSON even here.
    std::fprintf(stderr, "vrcctl: %s\nRun with --help for the commands and exit codes.\n", e.what());
    if (WantsJson(argc, argv)) {
      CJsonObject usage;
      usage.Add("command", "").Add("ok", false).Add("error", "usage").Add("message", e.what())
          .Add("exit_code", vrcctl::kExitUsage);
      std::printf("%s\n", usage.Text().c_str());
    }
    return vrcctl::kExitUsage;
  }

  CCommandOutput out(json, verbose);
  out.SetCommand(command);
  // The action runs only when the handshake, including the second one after waiting for a started
  // server, gives 1; either way, out.Finish returns the exit code.
  if (Init(out, waitMs) == 1 && action) action(out);
  return out.Finish();
}
