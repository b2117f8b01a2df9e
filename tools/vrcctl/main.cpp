// vrcctl: a command-line HMI on the client library, one sub-command per
// export. Each run calls InitBoard first (the library needs its reply
// window; when it had to start the server it waits for it), then its export,
// and prints the call's result code and meaning. The link (type, target)
// lives in the server, so it carries over from one run to the next.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProgressLine.h"
#include "ResultText.h"
#include "VRC734.h"

namespace {

int Report(const char* call, int result) {
  std::printf("%s -> %d (%s)\n", call, result, vrcctl::ResultText(result));
  return result;
}

// InitBoard; when it had to start the server (which it does not wait for),
// wait up to `waitMs` for the server's window and shake hands again.
int Init(int waitMs, bool quiet) {
  int r = InitBoard();
  if (!quiet || r != 1) Report("InitBoard", r);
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

void HexDump(const unsigned char* bytes, int n) {
  for (int i = 0; i < n; ++i) std::printf("%02X%s", bytes[i], (i % 16 == 15 || i + 1 == n) ? "\n" : " ");
}

// Bytes given as hex text ("0b 00 00 00 00" or "0b00000000").
std::vector<unsigned char> ParseHex(const std::string& text) {
  std::vector<unsigned char> out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vrcctl - command-line HMI for the controller link"};
  app.require_subcommand(1);
  int waitMs = 3000;
  app.add_option("--wait-server", waitMs, "ms to wait for a server that InitBoard started (0: no wait)");

  // Arguments shared by the sub-commands below.
  int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  unsigned u1 = 0;
  float f[6] = {};
  std::string text, hex;
  int len = 100;

  std::vector<std::function<int()>> actions;
  auto add = [&](const char* name, const char* help, std::function<int()> action) {
    CLI::App* sub = app.add_subcommand(name, help);
    sub->callback([&actions, action] { actions.push_back(action); });
    return sub;
  };

  add("init", "find or start the server and shake hands", [] { return 1; });
  add("version", "library and server versions", [] {
    int library = 0, server = 0;
    int r = Report("GetServerVersion", GetServerVersion(&library, &server));
    PrintVersion("library", library);
    if (r == 1) PrintVersion("server", server);
    return r;
  });
  add("status", "hex dump of the status area", [&] {
    unsigned char buf[4048] = {};
    if (len < 0 || len > 4048) return Report("HMI_GetStatus", -2);
    int r = Report("HMI_GetStatus", HMI_GetStatus(buf, len));
    HexDump(buf, len);
    return r;
  })->add_option("--len", len, "bytes to show (0..4048)");

  // Link and server.
  add("comm-types", "GetCurCanUseCommType: usable transports", [] {
    int mask = 0;
    int r = Report("GetCurCanUseCommType", GetCurCanUseCommType(&mask));
    std::printf("mask 0x%X (LAN %s, USB %s)\n", mask, mask & 1 ? "yes" : "no", mask & 2 ? "yes" : "no");
    return r;
  });
  add("link-type", "SetLinkType: 0 LAN, 1 USB", [&] { return Report("SetLinkType", SetLinkType(i1)); })
      ->add_option("type", i1)->required();
  add("clients", "GetClientNum and GetClientInfo of each controller", [] {
    int count = 0;
    int r = Report("GetClientNum", GetClientNum(&count));
    std::printf("%d controller(s)\n", count);
    for (int i = 1; r == 1 && i <= count; ++i) {
      int id = 0, serial = 0;
      if (GetClientInfo(i, &id, &serial) == 1) std::printf("  %d: id %d serial 0x%08X\n", i, id, unsigned(serial));
    }
    return r;
  });
  auto* open = add("open-link", "OpenLink on a controller id", [&] { return Report("OpenLink", OpenLink(i1, i2)); });
  open->add_option("target", i1)->required();
  open->add_option("extra", i2);
  add("close-link", "CloseLink", [&] { return Report("CloseLink", CloseLink(i1)); })->add_option("target", i1)->required();
  add("board-version", "GetBoardVersion", [] {
    int a = 0, b = 0;
    int r = Report("GetBoardVersion", GetBoardVersion(&a, &b));
    std::printf("0x%08X 0x%08X\n", unsigned(a), unsigned(b));
    return r;
  });
  add("logic-id", "SetClientLogicID", [&] { return Report("SetClientLogicID", SetClientLogicID(i1)); })
      ->add_option("id", i1)->required();
  add("exec-mode", "SetCmdExecuteMode (kept in this process only)",
      [&] { return Report("SetCmdExecuteMode", SetCmdExecuteMode(i1)); })->add_option("mode", i1)->required();
  add("send", "Send_Data: raw payload bytes in hex", [&] {
    auto bytes = ParseHex(hex);
    return Report("Send_Data", Send_Data(int(bytes.size()), bytes.data()));
  })->add_option("hex", hex)->required();
  auto* read = add("read", "Read_Data: raw payload bytes in hex, then the answer", [&] {
    auto bytes = ParseHex(hex);
    std::vector<unsigned char> out(size_t(len < 0 ? 0 : len));
    int r = Report("Read_Data", Read_Data(int(bytes.size()), bytes.data(), len, out.data()));
    if (r == 1) HexDump(out.data(), len);
    return r;
  });
  read->add_option("hex", hex)->required();
  read->add_option("--len", len, "answer bytes (0..1024)");

  // Files.
  add("file-num", "GetFileNum of a type", [&] {
    int first = 0, count = 0;
    int r = Report("GetFileNum", GetFileNum(i1, &first, &count));
    std::printf("first %d, %d file(s)\n", first, count);
    return r;
  })->add_option("type", i1)->required();
  auto* files = add("files", "GetFileNum then Open_File of each file of a type", [&] {
    int first = 0, count = 0;
    int r = Report("GetFileNum", GetFileNum(i1, &first, &count));
    for (int i = 1; r == 1 && i <= count; ++i) {
      unsigned char info[15] = {};
      if (Open_File(i1, i, info) != 1) continue;
      uint32_t size;
      std::memcpy(&size, info + 11, 4);
      std::printf("  %2d  %.8s.%.3s  %u bytes\n", i, reinterpret_cast<char*>(info), reinterpret_cast<char*>(info + 8), size);
    }
    return r;
  });
  files->add_option("type", i1)->required();
  auto* dl = add("download", "DownloadFile: a PC file to the controller", [&] {
    vrcctl::CProgressLine progress("download", nullptr, FileSize(text));
    int r = DownloadFile(i1, text.c_str());
    progress.Finish(r == 1 ? FileSize(text) : -1);
    return Report("DownloadFile", r);
  });
  dl->add_option("type", i1)->required();
  dl->add_option("path", text)->required();
  auto* ul = add("upload", "UploadFile: a controller file to a PC file", [&] {
    vrcctl::CProgressLine progress("upload", [&] { return FileSize(text); }, 0);
    int r = UploadFile(i1, i2, text.c_str());
    progress.Finish(FileSize(text));
    return Report("UploadFile", r);
  });
  ul->add_option("type", i1)->required();
  ul->add_option("index", i2)->required();
  ul->add_option("path", text)->required();
  auto* del = add("delete", "DeletFile", [&] { return Report("DeletFile", DeletFile(i1, i2)); });
  del->add_option("type", i1)->required();
  del->add_option("index", i2)->required();
  add("delete-all", "DeletAll of a type", [&] { return Report("DeletAll", DeletAll(i1)); })->add_option("type", i1)->required();
  auto* rfd = add("read-file-data", "ReadFileData a b offset count", [&] {
    std::vector<unsigned char> out(size_t(i4 > 0 ? i4 : 0) + 1);
    int got = 0;
    int r = Report("ReadFileData", ReadFileData(i1, i2, i3, i4, out.data(), &got));
    if (r == 1) HexDump(out.data(), got);
    return r;
  });
  rfd->add_option("a", i1)->required();
  rfd->add_option("b", i2)->required();
  rfd->add_option("offset", i3)->required();
  rfd->add_option("count", i4)->required();

  // Machine.
  auto* jog = add("jog", "HMI_Jog axis (from 1) speed", [&] { return Report("HMI_Jog", HMI_Jog(i1, f[0])); });
  jog->add_option("axis", i1)->required();
  jog->add_option("speed", f[0])->required();
  auto* line = add("fast-line", "HMI_FastLine4 with six values",
                   [&] { return Report("HMI_FastLine4", HMI_FastLine4(f[0], f[1], f[2], f[3], f[4], f[5])); });
  for (int i = 0; i < 6; ++i) line->add_option("v" + std::to_string(i + 1), f[i])->required();
  add("start", "HMI_StartWork mode", [&] { return Report("HMI_StartWork", HMI_StartWork(i1)); })->add_option("mode", i1)->required();
  add("pause", "HMI_PauseWork", [] { return Report("HMI_PauseWork", HMI_PauseWork()); });
  add("resume", "HMI_ResumeWork", [] { return Report("HMI_ResumeWork", HMI_ResumeWork()); });
  add("stop", "HMI_Stop", [] { return Report("HMI_Stop", HMI_Stop()); });
  add("home-all", "HMI_DatumAll", [] { return Report("HMI_DatumAll", HMI_DatumAll()); });
  add("home", "HMI_Datum axis (from 1)", [&] { return Report("HMI_Datum", HMI_Datum(i1)); })->add_option("axis", i1)->required();
  auto* laser = add("laser", "HMI_SetLaserMode mode (0..2) on", [&] { return Report("HMI_SetLaserMode", HMI_SetLaserMode(u1, i1)); });
  laser->add_option("mode", u1)->required();
  laser->add_option("on", i1)->required();
  add("logic-point", "HMI_SetLogicPoint", [] { return Report("HMI_SetLogicPoint", HMI_SetLogicPoint()); });
  add("cancel-logic-point", "HMI_CancelLogicPoint", [] { return Report("HMI_CancelLogicPoint", HMI_CancelLogicPoint()); });
  auto* dnc = add("dnc", "HMI_StartDNCWork: stream a work file; waits while the controller asks for data", [&] {
    vrcctl::CProgressLine progress("dnc", nullptr, FileSize(text));
    int r = HMI_StartDNCWork(text.c_str());
    if (r == 1) {
      // The server streams while the controller asks for data (status bit 0x100).
      unsigned char status[4] = {};
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int mask = 0;
        GetCurCanUseCommType(&mask);  // any call lets status pushes in
        HMI_GetStatus(status, 4);
      } while (status[1] & 0x01);
    }
    progress.Finish(r == 1 ? FileSize(text) : -1);
    return Report("HMI_StartDNCWork", r);
  });
  dnc->add_option("path", text)->required();
  auto* wwd = add("work-while-download", "HMI_StartWorkWhileDownload path flag",
                  [&] { return Report("HMI_StartWorkWhileDownload", HMI_StartWorkWhileDownload(text.c_str(), i1)); });
  wwd->add_option("path", text)->required();
  wwd->add_option("flag", i1)->required();
  auto* da = add("gradual-da", "HMI_GradualDA channel start end fourth",
                 [&] { return Report("HMI_GradualDA", HMI_GradualDA(i1, i2, i3, i4)); });
  da->add_option("channel", i1)->required();
  da->add_option("start", i2)->required();
  da->add_option("end", i3)->required();
  da->add_option("fourth", i4)->required();

  // Parameters, outputs, alarms.
  auto* setp = add("set-param", "SetSystemParam name value", [&] { return Report("SetSystemParam", SetSystemParam(text.c_str(), f[0])); });
  setp->add_option("name", text)->required();
  setp->add_option("value", f[0])->required();
  add("get-param", "GetSystemParam name", [&] {
    int value = 0;
    int r = Report("GetSystemParam", GetSystemParam(text.c_str(), &value));
    float v;
    std::memcpy(&v, &value, 4);
    if (r == 1) std::printf("%s = %g (0x%08X)\n", text.c_str(), double(v), unsigned(value));
    return r;
  })->add_option("name", text)->required();
  add("keyboard-source", "SetKeyBoardCmdExcuteSrc", [&] { return Report("SetKeyBoardCmdExcuteSrc", SetKeyBoardCmdExcuteSrc(i1)); })
      ->add_option("source", i1)->required();
  auto* out = add("output", "SetOutputStatus_Bit output state", [&] { return Report("SetOutputStatus_Bit", SetOutputStatus_Bit(i1, i2)); });
  out->add_option("output", i1)->required();
  out->add_option("state", i2)->required();
  add("clear-alarm", "ClearMachineAlm selector", [&] { return Report("ClearMachineAlm", ClearMachineAlm(i1)); })
      ->add_option("selector", i1)->required();
  add("errors", "GetAllOfErrorCode", [] {
    unsigned codes[20] = {};
    int r = Report("GetAllOfErrorCode", GetAllOfErrorCode(codes));
    for (int i = 0; r == 1 && i < 20; ++i) std::printf("%u%s", codes[i], i == 19 ? "\n" : " ");
    return r;
  });

  CLI11_PARSE(app, argc, argv);

  if (Init(waitMs, false) != 1) return 1;
  int result = 1;
  for (auto& action : actions) result = action();
  return result == 1 ? 0 : 1;
}
