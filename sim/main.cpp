// tevo-sim: the controller's side of the link, by hand.
// LAN mode connects to the server and identifies itself; serial mode creates
// a pseudo-terminal and prints the path the server should open. Either way it
// answers request frames (files, parameters and DNC streams included) until
// interrupted and prints one line per request.
// --discover waits for the server's discovery datagram and connects to the
// address it names; --dhcp first obtains an address from the server's DHCP
// service as a controller does (alone, it ends after that).

#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/NetAdapters.h"
#include "platform/Signals.h"
#include "sim/ControllerSim.h"
#include "sim/DhcpClient.h"
#include "sim/DiscoveryListener.h"
#include "sim/FaultSet.h"
#include "sim/LinkOpener.h"

using tevo::Ipv4Endpoint;
using tevo::sim::CControllerSim;
using tevo::sim::CDhcpClient;
using tevo::sim::CDhcpMessage;
using tevo::sim::CDiscoveryListener;
using tevo::sim::CFaultSet;
using tevo::sim::IdentMode;

namespace {

// Parses a decimal or 0x-prefixed number no larger than `max`.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* out) {
  // Empty text and a leading '-' are rejected first because strtoull would otherwise accept "-1"
  // and wrap it to a huge value. Base 0 lets the prefix choose the radix: "0x1F" gives 31 and
  // "010" gives 8.
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Each check rejects a different bad input. errno catches out-of-range text, end at the start
  // means no digits, a non-NUL end rejects trailing text such as "12ab", and v > max applies the
  // caller's limit ("70000" with max 65535 fails). On any failure *out is left untouched.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Splits "A:B" into A and B; B is empty when there is no colon.
void SplitColon(const std::string& text, std::string* a, std::string* b) {
  // The last colon splits, so "a:b:c" gives "a:b" and "c". Text without a colon gives B empty,
  // which each caller treats as missing or as its default.
  const auto colon = text.rfind(':');
  *a = colon == std::string::npos ? text : text.substr(0, colon);
  *b = colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

// "ADDRESS:PORT" with a dotted IPv4 address and a port 0..65535.
bool ParseEndpoint(const std::string& text, Ipv4Endpoint* out) {
  std::string a, b;
  SplitColon(text, &a, &b);
  unsigned long long port = 0;
  // The port is parsed before the address because of short-circuit order. Port 0 passes here; a
  // caller that needs a real port rejects 0 itself.
  if (b.empty() || !ParseNumber(b, 65535, &port) || !tevo::CNetAdapters::ParseIpv4(a, &out->address)) return false;
  out->port = static_cast<uint16_t>(port);
  return true;
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both fall back, so TEVO_LAN_PORT="" still yields "15200".
  return v != nullptr && *v != '\0' ? v : fallback;
}

// The name must match one of the six table entries exactly, case included. When none matches,
// *mode keeps its previous value.
bool ParseIdent(const std::string& name, IdentMode* mode) {
  static const struct {
    const char* name;
    IdentMode mode;
  } kModes[] = {{"good", IdentMode::kGood},          {"short", IdentMode::kShort}, {"long", IdentMode::kLong},
                {"bad-magic", IdentMode::kBadMagic}, {"none", IdentMode::kNone},   {"split", IdentMode::kSplit}};
  for (const auto& m : kModes)
    if (name == m.name) {
      *mode = m.mode;
      return true;
    }
  return false;
}

// The controller's 11-byte name for a PC file: base and extension in
// capitals, cut to 8 and 3 characters and padded with spaces.
std::string ControllerName(const std::string& path) {
  // Directories are dropped at the last '/', and the first dot splits base from extension.
  // "/tmp/o1234.nc" becomes "O1234   NC ", and "prog.v2.nc" becomes base "PROG" and extension
  // "V2.NC", which is cut to "V2.".
  const auto slash = path.find_last_of('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = file.find('.');
  std::string base = file.substr(0, dot), ext = dot == std::string::npos ? "" : file.substr(dot + 1);
  for (auto* part : {&base, &ext})
    for (char& c : *part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // resize both truncates longer parts and pads shorter ones with spaces, so the result is always
  // exactly 11 characters.
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + ext;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The file is read in binary mode and taken byte for byte. Reaching end of file is the normal
  // stop; only bad() counts as a read error.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Fail(const std::string& text) {
  // Exit code 2 marks bad usage or a failed setup step. Code 1 is kept for a failed DHCP
  // acquisition and for a link that ended.
  std::fprintf(stderr, "tevo-sim: %s\n", text.c_str());
  return 2;
}

// One acquisition; prints what came. True on an ACK.
bool RunDhcp(const CDhcpClient::Options& options) {
  CDhcpClient client(options);
  // If the socket cannot be opened, no request is sent; the reason is printed and the call counts
  // as a failure.
  if (!client.Open()) {
    std::printf("dhcp: %s\n", client.LastError().c_str());
    return false;
  }
  tevo::sim::DhcpLease lease;
  const auto result = client.Acquire(&lease);
  // An offer is printed even when no ACK follows, so a run that got an OFFER but no ACK still
  // shows the offered address.
  if (lease.offered != 0) std::printf("dhcp: offered %s\n", CDhcpMessage::FormatAddress(lease.offered).c_str());
  if (result == tevo::sim::DhcpResult::kAcknowledged)
    std::printf("dhcp: acknowledged %s\n", CDhcpMessage::FormatAddress(lease.address).c_str());
  else
    std::printf("dhcp: failed: %s\n", CDhcpClient::ResultText(result));
  // Flushed so the result lines are out before the program goes on to connect or exits.
  std::fflush(stdout);
  return result == tevo::sim::DhcpResult::kAcknowledged;
}

}  // namespace

int main(int argc, char** argv) {
  const char* envPort = std::getenv("TEVO_LAN_PORT");
  // The --lan default is built from TEVO_LAN_PORT here. lanPortText below gives the same default
  // but is used only with --discover.
  std::string lan = std::string("127.0.0.1:") + (envPort && *envPort ? envPort : "15200");
  bool serial = false;
  std::string serialNoText = "1", statusWordText;
  int clientId = 1;
  int keepAliveMs = 0;
  int splitPauseMs = 20;
  std::vector<std::string> refusals, classRefusals, faults, putFiles;
  std::string notReadyText;
  bool dncSummary = false;
  std::string identText = "good";
  bool allowRemote = false, quiet = false;
  bool discover = false;
  std::string lanPortText = EnvOr("TEVO_LAN_PORT", "15200");
  std::string discoveryPortText = EnvOr("TEVO_DISCOVERY_PORT", "11502");
  int discoverTimeoutMs = 0;
  bool dhcp = false, noMark = false;
  // Both DHCP endpoints take their default ports from the environment. They are only parsed when
  // --dhcp is given, so malformed defaults matter only then.
  std::string dhcpServer = "127.0.0.1:" + EnvOr("TEVO_DHCP_PORT", "67");
  std::string dhcpListen = "0.0.0.0:" + EnvOr("TEVO_DHCP_CLIENT_PORT", "68");
  std::string macText;
  int dhcpTimeoutMs = 1000;

  CLI::App app{"tevo-sim - controller simulator: the controller's side of the link"};
  auto* lanOpt = app.add_option("--lan", lan, "connect to the server at HOST:PORT (default 127.0.0.1:$TEVO_LAN_PORT or 15200)");
  // CLI11 rejects --serial together with --lan, and --discover together with either of them.
  // lanOpt is kept so that an explicit --lan can be told apart from the default later.
  auto* serialOpt = app.add_flag("--serial", serial, "create a pseudo-terminal and print its path for the server to open")->excludes(lanOpt);
  app.add_flag("--discover", discover, "wait for the server's discovery datagram, then connect to the address it names")
      ->excludes(lanOpt)
      ->excludes(serialOpt);
  app.add_option("--port", lanPortText, "LAN port to connect to after --discover (default $TEVO_LAN_PORT or 15200)");
  app.add_option("--discovery-port", discoveryPortText,
                 "UDP port --discover listens on, 0: any (default $TEVO_DISCOVERY_PORT or 11502)");
  app.add_option("--discover-timeout-ms", discoverTimeoutMs, "give up --discover after N ms (0: wait until interrupted)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--dhcp", dhcp,
               "obtain an address from the server's DHCP service first; alone, exit 0 on an ACK and 1 otherwise");
  app.add_option("--dhcp-server", dhcpServer, "where DHCP requests go (default 127.0.0.1:$TEVO_DHCP_PORT or 67)")
      ->type_name("ADDR:PORT");
  app.add_option("--dhcp-listen", dhcpListen, "where DHCP replies are received (default 0.0.0.0:$TEVO_DHCP_CLIENT_PORT or 68)")
      ->type_name("ADDR:PORT");
  app.add_option("--mac", macText, "hardware address for DHCP (default 02:00 and the SerialNo)")->type_name("AA:BB:CC:DD:EE:FF");
  app.add_flag("--no-mark", noMark, "leave out the controller mark (option 102) from DHCP requests");
  app.add_option("--dhcp-timeout-ms", dhcpTimeoutMs, "wait for each DHCP reply, 3 tries per step (default 1000)")
      ->check(CLI::PositiveNumber);
  app.add_option("--serial-no", serialNoText, "SerialNo, decimal or 0x hex (default 1)");
  app.add_option("--client-id", clientId, "ClientId, -128..127 (default 1)")->check(CLI::Range(-128, 127));
  app.add_option("--keepalive-ms", keepAliveMs, "LAN: send a keep-alive every N ms (0: none)")->check(CLI::NonNegativeNumber);
  app.add_option("--status-word", statusWordText, "first u32 of the status record, decimal or 0x hex");
  app.add_option("--refuse", refusals, "refuse general op OP with flag FLAG (default 1); repeatable")->type_name("OP[:FLAG]");
  app.add_option("--refuse-class", classRefusals, "refuse every request of file class CLASS (128..255) with flag FLAG (default 1); repeatable")
      ->type_name("CLASS[:FLAG]");
  app.add_option("--put-file", putFiles, "store the PC file PATH on the controller as type TYPE (0..9) under its 8.3 name; repeatable")
      ->type_name("TYPE:PATH");
  app.add_option("--dnc-not-ready", notReadyText, "during a DNC work, REPLIES replies after AFTER chunks show the controller not ready")
      ->type_name("REPLIES[:AFTER]");
  app.add_flag("--dnc-summary", dncSummary, "keep only length, byte sum, head and tail of DNC streams");
  app.add_option("--fault", faults,
                 "inject a fault into every reply: no-answer, late:MS, bad-checksum, split[:BYTES], merge, "
                 "disconnect[:AFTER_BYTES], bad-length[:L], short-frame[:BY], status-length[:EXTRA], packets[:BYTES]; repeatable")
      ->type_name("NAME[:PARAM]");
  app.add_option("--split-pause-ms", splitPauseMs, "pause between the two writes of a split reply (default 20)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--ident", identText, "LAN identification: good, short, long, bad-magic, none, split");
  app.add_flag("--allow-remote", allowRemote,
               "permit a --lan host, a discovered server or a --dhcp-server outside 127.0.0.0/8");
  app.add_flag("--quiet", quiet, "print no line per request");
  // Returns from main on a parse error or after --help, before any option value is used.
  CLI11_PARSE(app, argc, argv);

  CControllerSim::Options options;
  unsigned long long number = 0;
  // The SerialNo is parsed by ParseNumber rather than CLI11, so "0x1A2B" is accepted as well as
  // decimal.
  if (!ParseNumber(serialNoText, 0xFFFFFFFFull, &number)) return Fail("--serial-no: not a 32-bit number: " + serialNoText);
  options.serialNo = static_cast<uint32_t>(number);
  // CLI::Range has already limited clientId to -128..127, so this narrowing keeps the value
  // exactly.
  options.clientId = static_cast<int8_t>(clientId);
  options.keepAliveMs = keepAliveMs;
  options.allowRemote = allowRemote;
  IdentMode ident = IdentMode::kGood;
  if (!ParseIdent(identText, &ident)) return Fail("--ident: unknown form: " + identText);

  CDhcpClient::Options dhcpOptions;
  if (dhcp) {
    // A server port of 0 is refused because requests must go somewhere. The listen port may be 0.
    if (!ParseEndpoint(dhcpServer, &dhcpOptions.server) || dhcpOptions.server.port == 0)
      return Fail("--dhcp-server: expected ADDR:PORT, got " + dhcpServer);
    if (!ParseEndpoint(dhcpListen, &dhcpOptions.local)) return Fail("--dhcp-listen: expected ADDR:PORT, got " + dhcpListen);
    if (!allowRemote && !CDhcpClient::IsLoopback(dhcpOptions.server.address))
      return Fail("refusing DHCP server " + dhcpServer +
                  ": not a loopback address (127.0.0.0/8); pass --allow-remote to send elsewhere");
    if (macText.empty()) {
      // The default MAC is 02:00 followed by the SerialNo, high byte first. SerialNo 0x12345678
      // gives 02:00:12:34:56:78, and the default SerialNo 1 gives 02:00:00:00:00:01.
      dhcpOptions.mac = {0x02, 0x00, static_cast<uint8_t>(options.serialNo >> 24), static_cast<uint8_t>(options.serialNo >> 16),
                         static_cast<uint8_t>(options.serialNo >> 8), static_cast<uint8_t>(options.serialNo)};
    } else if (!CDhcpMessage::ParseMac(macText, &dhcpOptions.mac)) {
      return Fail("--mac: expected six hex pairs like 02:00:00:00:00:01, got " + macText);
    }
    dhcpOptions.mark = !noMark;
    dhcpOptions.allowRemote = allowRemote;
    dhcpOptions.replyTimeoutMs = dhcpTimeoutMs;
  }
  // Both ports are parsed only for --discover. A discovery port of 0 is allowed (any port); a LAN
  // port of 0 is not.
  uint16_t discoveryPort = 0, discoverLanPort = 0;
  if (discover) {
    if (!ParseNumber(discoveryPortText, 65535, &number)) return Fail("--discovery-port: not a port: " + discoveryPortText);
    discoveryPort = static_cast<uint16_t>(number);
    if (!ParseNumber(lanPortText, 65535, &number) || number == 0) return Fail("--port: not a port: " + lanPortText);
    discoverLanPort = static_cast<uint16_t>(number);
  }

  // host stays empty in serial mode. With --discover it is filled once the datagram names the
  // server.
  std::string host, portText;
  uint16_t port = 0;
  if (discover) {
    port = discoverLanPort;
  } else if (!serial) {
    SplitColon(lan, &host, &portText);
    // A missing colon leaves portText empty, which ParseNumber rejects. So "localhost" alone fails
    // while "localhost:15200" passes.
    if (!ParseNumber(portText, 65535, &number) || number == 0) return Fail("--lan: expected HOST:PORT, got " + lan);
    port = static_cast<uint16_t>(number);
    // The loopback check happens before any connection is tried.
    if (!allowRemote && !tevo::sim::CLinkOpener::IsLoopbackHost(host))
      return Fail("refusing host " + host + ": not a loopback address (127.0.0.0/8); pass --allow-remote to connect elsewhere");
  }

  // The simulator is built from the options set above. Everything that follows goes through its
  // setters before StartSerial or StartLan runs.
  CControllerSim sim(options);
  sim.SetSplitPauseMs(splitPauseMs);
  if (!statusWordText.empty()) {
    if (!ParseNumber(statusWordText, 0xFFFFFFFFull, &number)) return Fail("--status-word: not a 32-bit number");
    sim.SetStatusWord(static_cast<uint32_t>(number));
  }
  for (const auto& r : refusals) {
    std::string opText, flagText;
    SplitColon(r, &opText, &flagText);
    unsigned long long op = 0, flag = 1;
    // FLAG defaults to 1, and an explicit 0 is refused because flag 0 marks a reply as done.
    // "235:3" refuses op 235 with flag 3.
    if (!ParseNumber(opText, 255, &op) || (!flagText.empty() && (!ParseNumber(flagText, 255, &flag) || flag == 0)))
      return Fail("--refuse: expected OP[:FLAG] with OP 0..255 and FLAG 1..255, got " + r);
    sim.RefuseOp(static_cast<uint8_t>(op), static_cast<uint8_t>(flag));
  }
  for (const auto& r : classRefusals) {
    std::string classText, flagText;
    SplitColon(r, &classText, &flagText);
    unsigned long long frameClass = 0, flag = 1;
    // Only classes 128..255 are accepted, which keeps this apart from class 16 and its per-op
    // refusals.
    if (!ParseNumber(classText, 255, &frameClass) || frameClass < 128 ||
        (!flagText.empty() && (!ParseNumber(flagText, 255, &flag) || flag == 0)))
      return Fail("--refuse-class: expected CLASS[:FLAG] with CLASS 128..255 and FLAG 1..255, got " + r);
    sim.RefuseClass(static_cast<uint8_t>(frameClass), static_cast<uint8_t>(flag));
  }
  for (const auto& f : putFiles) {
    // The first colon splits here, not the last, so colons in the path survive: "3:/tmp/a:b.nc"
    // gives type 3 and path "/tmp/a:b.nc".
    const auto colon = f.find(':');
    unsigned long long type = 0;
    if (colon == std::string::npos || !ParseNumber(f.substr(0, colon), 9, &type))
      return Fail("--put-file: expected TYPE:PATH with TYPE 0..9, got " + f);
    const std::string path = f.substr(colon + 1);
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, &data)) return Fail("--put-file: cannot read " + path);
    // When PutFile returns false, this is reported as the type being full. The name stored is the
    // 11-character form built by ControllerName.
    if (!sim.PutFile(static_cast<uint8_t>(type), ControllerName(path), std::move(data)))
      return Fail("--put-file: the controller holds 255 files of type " + std::to_string(type));
  }
  if (!notReadyText.empty()) {
    std::string repliesText, afterText;
    SplitColon(notReadyText, &repliesText, &afterText);
    unsigned long long replies = 0, after = 0;
    // AFTER defaults to 0. Both counts are capped at INT32_MAX so the casts to int keep them
    // exactly; "3:10" gives 3 replies after 10 chunks.
    if (!ParseNumber(repliesText, INT32_MAX, &replies) || (!afterText.empty() && !ParseNumber(afterText, INT32_MAX, &after)))
      return Fail("--dnc-not-ready: expected REPLIES[:AFTER], got " + notReadyText);
    sim.SetDncNotReady(static_cast<int>(replies), static_cast<int>(after));
  }
  // Whole DNC streams are kept unless --dnc-summary asks for the short form.
  sim.SetDncKeepAllBytes(!dncSummary);
  int disconnectAfter = -1;
  // Faults accumulate in order. A disconnect is held in disconnectAfter rather than set now, and a
  // later disconnect entry overwrites an earlier one.
  for (const auto& f : faults) {
    std::string name, paramText;
    SplitColon(f, &name, &paramText);
    const auto fault = CFaultSet::FromName(name);
    if (!fault) return Fail("--fault: unknown fault: " + name);
    long param = 0;
    // No parameter leaves param at 0, which selects each fault's default. "split" with no number,
    // for example, splits the reply in half.
    if (!paramText.empty()) {
      char* end = nullptr;
      errno = 0;
      param = std::strtol(paramText.c_str(), &end, 0);
      // strtol with base 0 accepts a sign and hex. Non-numeric text such as "late:x" fails on the
      // *end check, and values outside int range are refused.
      if (errno != 0 || *end != '\0' || param < INT32_MIN || param > INT32_MAX) return Fail("--fault: bad parameter in " + f);
    }
    if (*fault == tevo::sim::Fault::kDisconnect)
      disconnectAfter = static_cast<int>(param);
    else
      sim.SetFault(*fault, static_cast<int>(param));
  }

  std::atomic<bool> stopRequested{false};
  // The watch handle is held until main returns. The callback only sets the flag, which the
  // discovery wait and the request loop poll.
  auto watch = tevo::CSignals::WatchStopRequests([&] { stopRequested = true; });

  if (dhcp) {
    if (!RunDhcp(dhcpOptions)) return 1;
    // DHCP runs before any link starts, and a failure exits 1. With no --discover, no --serial and
    // no explicit --lan, the run ends here with 0, even though lan has a default value.
    if (!discover && !serial && lanOpt->count() == 0) return 0;
  }
  if (discover) {
    CDiscoveryListener listener;
    // Port 0 binds any free port, so the port actually in use is read back from LocalEndpoint for
    // the message.
    if (!listener.Open(Ipv4Endpoint{0, discoveryPort})) return Fail(listener.LastError());
    std::printf("waiting for the discovery datagram on UDP port %u\n", listener.LocalEndpoint().port);
    std::fflush(stdout);
    // The deadline is computed even when discoverTimeoutMs is 0, but it is ignored in that case.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(discoverTimeoutMs);
    uint32_t server = 0;
    // Short slices so an interrupt is seen soon.
    while (!listener.WaitForServer(&server, 200)) {
      if (stopRequested) return Fail("interrupted before the server was found");
      // The timeout is checked only after a wait returns without a server, so giving up can come
      // up to one wait slice after the deadline.
      if (discoverTimeoutMs > 0 && std::chrono::steady_clock::now() >= end)
        return Fail("no discovery datagram within " + std::to_string(discoverTimeoutMs) + " ms");
    }
    // The server address arrives as a number. It is formatted to dotted text so the same loopback
    // check and StartLan used for --lan apply to it.
    host = CDhcpMessage::FormatAddress(server);
    std::printf("found server at %s\n", host.c_str());
    std::fflush(stdout);
    if (!allowRemote && !tevo::sim::CLinkOpener::IsLoopbackHost(host))
      return Fail("refusing server " + host + " found by discovery: not a loopback address (127.0.0.0/8); " +
                  "pass --allow-remote to connect elsewhere");
    // lan is rebuilt only for the messages printed below. The connection itself uses host and
    // port.
    lan = host + ":" + std::to_string(port);
  }

  if (serial) {
    const std::string path = sim.StartSerial();
    if (path.empty()) return Fail("cannot create the pseudo-terminal: " + sim.LastError());
    // The path is printed alone on its own line so whoever starts the server can read it straight
    // from stdout.
    std::printf("%s\n", path.c_str());
  } else {
    if (!sim.StartLan(host, port, ident)) return Fail("cannot connect to " + lan + ": " + sim.LastError());
    if (!quiet)
      std::printf("connected to %s as SerialNo 0x%08X ClientId %d\n", lan.c_str(), options.serialNo, clientId);
  }
  std::fflush(stdout);
  // The disconnect fault is set only after the link has started, so the AFTER count applies to
  // bytes received on this link.
  if (disconnectAfter >= 0) sim.SetFault(tevo::sim::Fault::kDisconnect, disconnectAfter);

  int exitCode = 0;
  while (!stopRequested) {
    // After each wait, every recorded request is drained, even with --quiet. A line looks like
    // "class 16 op 235 N 1 -> L 30 flag 0", and Op() prints -1 for file-class frames.
    sim.WaitForRequests(1, 200);
    for (const auto& r : sim.TakeRequests()) {
      if (quiet) continue;
      std::printf("class %u op %d N %zu -> ", r.frameClass, r.Op(), r.payload.size());
      if (r.replyDropped)
        std::printf("no answer\n");
      else
        std::printf("L %d flag %u\n", r.replyLength, r.replyFlag);
    }
    std::fflush(stdout);
    // The end of the link is checked after printing, so the last requests are shown before the
    // loop exits with 1.
    if (!sim.Connected()) {
      std::fprintf(stderr, "tevo-sim: the link has ended\n");
      exitCode = 1;
      break;
    }
  }
  // Stop runs on both ways out of the loop: an interrupt (exit 0) or an ended link (exit 1).
  sim.Stop();
  return exitCode;
}
