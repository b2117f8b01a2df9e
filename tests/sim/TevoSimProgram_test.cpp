// The tevo-sim program: its options reach the simulator, it refuses hosts
// outside loopback, prints the pseudo-terminal path, and ends on a signal;
// it finds the server from a discovery datagram and obtains an address by
// DHCP.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sim/DhcpPeer.h"
#include "tests/sim/LinkPeer.h"

// posix_spawn is given this environment so that the child inherits the test's environment.
extern char** environ;

namespace tevo::sim {
namespace {

using namespace test;

// tevo-sim started with `args`, its standard output and error on pipes.
class CSimProcess {
 public:
  explicit CSimProcess(const std::vector<std::string>& args) {
    int out[2], err[2];
    // The pipes are close-on-exec, so only the copies dup2'd to 1 and 2 reach the child. On
    // failure pid_ stays -1 and started() is false.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // TEVO_SIM_BIN serves as both the path to run and argv[0]. The test's own arguments follow it.
    std::vector<std::string> all = {TEVO_SIM_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TEVO_SIM_BIN, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The write ends are closed in the parent, so reads see end of file once the child has exited.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~CSimProcess() {
    if (pid_ > 0) {
      // A child that was never waited for is killed and reaped, so a failed test leaves no process
      // behind.
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  bool started() const { return pid_ > 0; }

  // One line of standard output (without the newline), empty on time-out.
  std::string ReadLine(int timeoutMs = 3000) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // pending_ keeps bytes across calls, so a partial line waits for its newline and the bytes
      // after a newline serve the next call.
      auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      const Bytes b = ReadOnce(out_, static_cast<int>(left.count()));
      // On time-out or end of file, an empty string is returned and any partial line stays in
      // pending_.
      if (b.empty()) return {};
      pending_.append(b.begin(), b.end());
    }
  }
  std::string AllErrors() {
    std::string s;
    // Reads continue until a read brings nothing within 1 s or the pipe reaches end of file.
    for (Bytes b; !(b = ReadOnce(err_, 1000)).empty();) s.append(b.begin(), b.end());
    return s;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit code, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    // pid_ is cleared so the destructor does not signal or wait again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string pending_;
};

TEST(TevoSimProgramTest, RefusesAHostOutsideLoopback) {
  CSimProcess p({"--lan", "192.0.2.1:15200"});
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_NE(p.AllErrors().find("loopback"), std::string::npos);
}

TEST(TevoSimProgramTest, BadOptionsAreRefused) {
  // Each argument set is only required to end with a nonzero exit code.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--fault", "nonsense"},
                                                                 {"--refuse", "300"},
                                                                 {"--refuse", "10:0"},
                                                                 {"--serial-no", "0x100000000"},
                                                                 {"--ident", "rude"},
                                                                 {"--refuse-class", "16"},
                                                                 {"--put-file", "10:/dev/null"},
                                                                 {"--put-file", "2:/no/such/file.wkf"},
                                                                 {"--dnc-not-ready", "x"},
                                                                 {"--lan", "127.0.0.1"},
                                                                 {"--dhcp", "--mac", "02:00:00:00:00"},
                                                                 {"--dhcp", "--dhcp-server", "127.0.0.1"},
                                                                 {"--dhcp", "--dhcp-listen", "localhost:68"},
                                                                 {"--discover", "--lan", "127.0.0.1:15200"},
                                                                 {"--discover", "--port", "0"},
                                                                 {"--discover", "--discovery-port", "70000"},
                                                                 {"--discover", "--discovery-port", "0",
                                                                  "--discover-timeout-ms", "50"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    CSimProcess p(args);
    ASSERT_TRUE(p.started());
    EXPECT_NE(p.Wait(), 0);
  }
}

TEST(TevoSimProgramTest, LanIdentityRefusalAndSignal) {
  CLoopbackListener listener;
  CSimProcess p({"--lan", "127.0.0.1:" + std::to_string(listener.port()), "--serial-no", "0x01020304",
                 "--client-id", "-3", "--refuse", "10:6"});
  ASSERT_TRUE(p.started());
  const int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  const Bytes ident = ReadAtLeast(fd, 30, 3000);
  ASSERT_EQ(ident.size(), 30u);
  EXPECT_EQ(U32At(ident, 20), 0x01020304u);
  // Client id -3 appears as 0xFD at byte 24, the low byte of its two's complement.
  EXPECT_EQ(ident[24], 0xFD);
  EXPECT_NE(p.ReadLine().find("connected"), std::string::npos);

  ASSERT_TRUE(WriteAll(fd, General({10, 0, 0, 0, 0, 0, 0, 0, 0})));
  // Refusing op 10 with flag 6 gives an empty payload. The reply is therefore ReplySize(0) = 12 +
  // 0 + 100 = 112 bytes.
  const auto reply = ParseReply(ReadAtLeast(fd, 112, 3000));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->flag, 6);
  // The logged line gives the class, the op, the request payload size N = 9, and the reply's L and
  // flag.
  EXPECT_EQ(p.ReadLine(), "class 16 op 10 N 9 -> L 0 flag 6");

  p.Signal(SIGTERM);
  // Both SIGTERM here and SIGINT below end the program with exit code 0.
  EXPECT_EQ(p.Wait(), 0);
  close(fd);
}

TEST(TevoSimProgramTest, SerialPrintsThePathAndAnswersTheProbe) {
  CSimProcess p({"--serial", "--serial-no", "77", "--client-id", "5", "--quiet"});
  ASSERT_TRUE(p.started());
  // With --quiet, the first line of standard output is the pseudo-terminal path.
  const std::string path = p.ReadLine();
  ASSERT_FALSE(path.empty());
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_TRUE(WriteAll(fd, General({0xEB})));
  // The probe reply is 12 + 12 + 100 = 124 bytes. The serial sits at byte 10 and the client id at
  // byte 14.
  const Bytes got = ReadAtLeast(fd, 124, 3000);
  ASSERT_EQ(got.size(), 124u);
  EXPECT_EQ(U32At(got, 10), 77u);
  EXPECT_EQ(U32At(got, 14), 5u);
  close(fd);
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(TevoSimProgramTest, PutFileIsListedUnderItsControllerName) {
  // The process id keeps the temporary name apart from other runs.
  const std::string path = testing::TempDir() + "/tevo_sim_put_" + std::to_string(getpid()) + ".wkf";
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, Bytes(700, 0x5A)));
    close(fd);
  }
  CLoopbackListener listener;
  CSimProcess p({"--lan", "127.0.0.1:" + std::to_string(listener.port()), "--quiet", "--put-file", "2:" + path,
                 "--refuse-class", "135:4"});
  ASSERT_TRUE(p.started());
  const int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  CPeerReader reader(fd);
  // The 30 identity bytes are taken out first, so NextReply starts at the reply frame.
  ASSERT_EQ(reader.Raw(30, 3000).size(), 30u);
  ASSERT_TRUE(WriteAll(fd, Request(131, {2, 1})));
  const auto open = reader.NextReply(3000);
  ASSERT_TRUE(open);
  // The base name tevo_sim_put_<pid> is expected back as TEVO_SIM, its first 8 characters in upper
  // case. The extension WKF follows, and the 700-byte size sits at payload byte 11.
  const std::string name(open->payload.begin(), open->payload.begin() + 11);
  EXPECT_EQ(name.substr(0, 8), "TEVO_SIM") << "base cut to 8 characters";
  EXPECT_EQ(name.substr(8), "WKF");
  EXPECT_EQ(U32At(open->payload, 11), 700u);
  // The same payload sent with class 135 gets flag 4, from --refuse-class 135:4.
  ASSERT_TRUE(WriteAll(fd, Request(135, {2, 1})));
  const auto refused = reader.NextReply(3000);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->flag, 4);
  close(fd);
  // When the server closes the connection, the program exits with 1.
  EXPECT_EQ(p.Wait(), 1);
  std::remove(path.c_str());
}

TEST(TevoSimProgramTest, EndsWhenTheServerCloses) {
  CLoopbackListener listener;
  CSimProcess p({"--lan", "127.0.0.1:" + std::to_string(listener.port()), "--quiet"});
  ASSERT_TRUE(p.started());
  const int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  ReadAtLeast(fd, 30, 3000);
  close(fd);
  EXPECT_EQ(p.Wait(), 1);
}

TEST(TevoSimProgramTest, HelpListsDiscoveryAndDhcpOptions) {
  CSimProcess p({"--help"});
  ASSERT_TRUE(p.started());
  // After the exit, all of the help text is already in the pipe. Reading stops at two empty lines
  // in a row, which means a blank line in the text does not end it.
  EXPECT_EQ(p.Wait(), 0);
  // The text is in the pipe now; a blank line reads as empty, the end twice.
  std::string all;
  for (int empty = 0; empty < 2;) {
    const std::string line = p.ReadLine(1000);
    empty = line.empty() ? empty + 1 : 0;
    all += line + "\n";
  }
  for (const char* option : {"--discover", "--discovery-port", "--port", "--dhcp", "--dhcp-server", "--dhcp-listen",
                             "--mac", "--no-mark"})
    EXPECT_NE(all.find(option), std::string::npos) << option;
}

TEST(TevoSimProgramTest, DhcpAcquisition) {
  struct Case {
    const char* name;
    bool nak;
    bool noMark;
    std::vector<std::string> lines;
    int exitCode;
  };
  const Case cases[] = {
      {"ack", false, false, {"dhcp: offered 192.168.7.2", "dhcp: acknowledged 192.168.7.2"}, 0},
      {"nak, no mark", true, true, {"dhcp: offered 192.168.7.2", "dhcp: failed: refused (NAK)"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ack = OfferThenAck(Ip("192.168.7.2"), Ip("192.168.7.1"));
    const bool nak = c.nak;
    // With nak set, the DHCP request (option 53 equal to 3) gets a type 6 NAK. Every other message
    // follows the offer-then-ack script.
    CScriptedDhcpServer server([ack, nak](const Bytes& m, int index) -> std::vector<Bytes> {
      if (nak && RequestOption(m, 53) == Bytes{3}) return {ServerReply(m, 6, 0, 0)};
      return ack(m, index);
    });
    ASSERT_TRUE(server.ok());
    std::vector<std::string> args = {"--dhcp", "--dhcp-server", "127.0.0.1:" + std::to_string(server.endpoint().port),
                                     "--dhcp-listen", "127.0.0.1:0", "--mac", "02:aa:bb:cc:dd:ee"};
    if (c.noMark) args.push_back("--no-mark");
    CSimProcess p(args);
    ASSERT_TRUE(p.started());
    for (const auto& line : c.lines) EXPECT_EQ(p.ReadLine(), line);
    EXPECT_EQ(p.Wait(), c.exitCode);
    const auto requests = server.Requests();
    // Exactly two messages are expected, the discover and the request, in both cases.
    ASSERT_EQ(requests.size(), 2u);
    // Bytes 28..33 of a DHCP message are the client hardware address, which must match --mac.
    EXPECT_EQ(Bytes(requests[0].begin() + 28, requests[0].begin() + 34), (Bytes{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
    // Option 102 is present unless --no-mark was given.
    EXPECT_EQ(RequestOption(requests[0], 102).empty(), c.noMark);
  }
}

// The server's discovery datagram naming `address`.
Bytes DiscoveryDatagram(const char* address) {
  // The layout is the same as in the discovery test: 21 text bytes, a zero terminator, and the
  // address at byte 24 in host order.
  Bytes d(100, 0);
  std::memcpy(d.data(), "TQFIND-TEVOCONTROLLER", 21);
  const uint32_t a = Ip(address);
  std::memcpy(d.data() + 24, &a, 4);
  return d;
}

// Starts tevo-sim --discover on a system-chosen UDP port and sends it the
// datagram naming `address`.
void Discover(CSimProcess& p, const char* address) {
  // p must already be running with --discover. Its first line ends with "port N", which rfind
  // locates.
  const std::string waiting = p.ReadLine();
  const auto at = waiting.rfind("port ");
  ASSERT_NE(at, std::string::npos) << waiting;
  const uint16_t port = static_cast<uint16_t>(std::stoi(waiting.substr(at + 5)));
  ASSERT_NE(port, 0);
  CUdpSocket sender;
  ASSERT_EQ(sender.Create(), SOCK_OK);
  ASSERT_EQ(sender.Bind(LoopbackEndpoint(0)), SOCK_OK);
  // 40 spaces are sent first, and the program has to skip them before the good datagram names the
  // server.
  const Bytes foreign(40, 0x20), good = DiscoveryDatagram(address);
  ASSERT_EQ(sender.SendTo(foreign.data(), foreign.size(), LoopbackEndpoint(port)), SOCK_OK);
  ASSERT_EQ(sender.SendTo(good.data(), good.size(), LoopbackEndpoint(port)), SOCK_OK);
  EXPECT_EQ(p.ReadLine(), std::string("found server at ") + address);
}

TEST(TevoSimProgramTest, DiscoverThenConnect) {
  CLoopbackListener listener;
  // --port gives the TCP port to use at the discovered address.
  CSimProcess p({"--discover", "--discovery-port", "0", "--port", std::to_string(listener.port()), "--serial-no", "9",
                 "--quiet"});
  ASSERT_TRUE(p.started());
  Discover(p, "127.0.0.1");
  const int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  const Bytes ident = ReadAtLeast(fd, 30, 3000);
  ASSERT_EQ(ident.size(), 30u);
  EXPECT_EQ(U32At(ident, 20), 9u);
  close(fd);
  // Closing the server's end makes the program exit with 1.
  EXPECT_EQ(p.Wait(), 1);
}

TEST(TevoSimProgramTest, DiscoveredServerOutsideLoopbackIsRefused) {
  CSimProcess p({"--discover", "--discovery-port", "0", "--port", "15200"});
  ASSERT_TRUE(p.started());
  Discover(p, "192.0.2.7");
  // An address found outside loopback is refused with exit code 2, as with --lan.
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_NE(p.AllErrors().find("loopback"), std::string::npos);
}

TEST(TevoSimProgramTest, DhcpServerOutsideLoopbackIsRefused) {
  // A DHCP server outside loopback is refused before anything is sent.
  CSimProcess p({"--dhcp", "--dhcp-server", "192.0.2.1:67", "--dhcp-listen", "127.0.0.1:0"});
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_NE(p.AllErrors().find("loopback"), std::string::npos);
}

}  // namespace
}  // namespace tevo::sim
