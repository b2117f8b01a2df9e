// The DHCP server against real clients: busybox udhcpc and ISC dhclient in a
// network namespace of their own, joined by a veth pair to the server's
// namespace. The server's namespace has a second network card, as a PC on a
// plant network has, and the default route may lie on either card or on
// none: the replies must reach the controllers' card in every case.
// Everything the test sends stays inside the namespaces it creates; they are
// removed at the end, and so is every client process.
//
// Skips (with the reason) where namespaces cannot be made (not root, no
// `ip`), and where a client is missing (busybox; dhclient and ethtool).

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/NetAdapters.h"
#include "server/dhcp/DhcpServer.h"
#include "tests/dhcp/TwoCardNamespaces.h"

namespace tevo {
namespace {

using rig::CTwoCardNamespaces;
using rig::Shell;
using DefaultRoute = CTwoCardNamespaces::DefaultRoute;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DhcpNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0 && Shell("busybox udhcpc --help") > 1 && Shell("command -v busybox") != 0) {
      GTEST_SKIP() << "busybox (udhcpc) is missing; not run";
    }
    const std::string why = net_.Make("dhcp");
    if (!why.empty()) {
      ASSERT_NE(why.rfind("FAILED", 0), 0u) << why;
      GTEST_SKIP() << why << "; not run";
    }
    folder_ = std::filesystem::temp_directory_path() / ("dhcp-ns-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // udhcpc's script: configure what was offered on the interface.
    udhcpcScript_ = (folder_ / "udhcpc.script").string();
    std::ofstream(udhcpcScript_) << "#!/bin/sh\n"
                                    "case \"$1\" in\n"
                                    "  bound|renew) ip addr add \"$ip/${mask:-24}\" dev \"$interface\" ;;\n"
                                    "  deconfig) ip addr flush dev \"$interface\" ;;\n"
                                    "esac\n"
                                    "exit 0\n";
    std::filesystem::permissions(udhcpcScript_, std::filesystem::perms::owner_all);
  }

  void TearDown() override {
    StopIscClient();
    if (dhcp_) StopServer();
    net_.Remove();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  // Starts the server with its socket in the server's namespace (the thread
  // that makes the socket enters it; the socket stays there). Its replies go
  // to 255.255.255.255:68, as on a real controller LAN.
  void StartServer() {
    ASSERT_TRUE(CTwoCardNamespaces::RunIn(net_.Server(), [&] {
      DhcpSettings settings;
      settings.configFolder = folder_.string();
      NetAdapter own;
      own.description = "Test wired adapter";
      own.hardware = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
      CNetAdapters::ParseIpv4(CTwoCardNamespaces::kServerAddress, &own.address);
      CNetAdapters::ParseIpv4("255.255.255.0", &own.mask);
      dhcp_ = std::make_unique<CDhcpServer>(settings, [own](std::vector<NetAdapter>* out) {
        out->assign(1, own);
        return int(ADAPTERS_OK);
      });
      dhcp_->SetConsole(true);
      dhcp_->SetPrinter([this](const std::string& line) {
        std::lock_guard<std::mutex> hold(linesMutex_);
        lines_ += line;
      });
      dhcp_->Dhcp_Start();
    }));
    ASSERT_TRUE(dhcp_ && dhcp_->IsRunning()) << "the server did not start in " << net_.Server();
  }
  void StopServer() {
    dhcp_->Stop();
    dhcp_.reset();
  }
  std::string Lines() {
    std::lock_guard<std::mutex> hold(linesMutex_);
    return lines_;
  }

  // Gives the client's card `mac` and no address.
  bool PrepareClientCard(const std::string& mac) {
    const std::string c = "ip -n " + net_.Client() + " ";
    Shell(c + "link set " + net_.ClientCard() + " down");
    Shell(c + "addr flush dev " + net_.ClientCard());
    if (Shell(c + "link set " + net_.ClientCard() + " address " + mac) != 0) return false;
    return Shell(c + "link set " + net_.ClientCard() + " up") == 0;
  }

  // Runs udhcpc once on the client's card with hardware address `mac`.
  // Returns its exit status.
  int RunBusyboxClient(const std::string& mac, bool mark, std::string* output) {
    if (!PrepareClientCard(mac)) return -1;
    std::string command = "timeout 30 ip netns exec " + net_.Client() + " busybox udhcpc -f -q -n -t 3 -T 1 -i " +
                          net_.ClientCard() + " -s " + udhcpcScript_;
    if (mark) command += " -x 102:E9C3175A";
    return Shell(command, output);
  }
  std::string ClientAddresses() {
    std::string out;
    Shell("ip -n " + net_.Client() + " -4 -o addr show dev " + net_.ClientCard(), &out);
    return out;
  }

  // Why dhclient cannot run here, or "".
  static std::string IscClientMissing() {
    if (Shell("command -v dhclient") != 0) return "dhclient (isc-dhcp-client) is missing";
    if (Shell("command -v ethtool") != 0) return "ethtool is missing";
    return "";
  }
  // Runs dhclient once, with the controller mark, on the client's card with
  // hardware address `mac`: inside the client's namespace only, with its
  // own configuration, lease file, pid file and a script that does nothing,
  // all in the test's folder. It stays running once bound (it forks into the
  // background), so it is stopped at once through its pid file. Returns its
  // exit status; *lease is the lease file it wrote.
  int RunIscClient(const std::string& mac, std::string* output, std::string* lease) {
    if (!PrepareClientCard(mac)) return -1;
    // dhclient's packet filter drops UDP datagrams whose checksum the veth
    // left unfinished (transmit offloading): the server's card computes
    // them itself.
    std::string out;
    if (Shell("ip netns exec " + net_.Server() + " ethtool -K " + net_.ServerCard() + " tx off", &out) != 0) {
      *output = "ethtool -K failed: " + out;
      return -1;
    }
    const std::filesystem::path dir = folder_ / ("dhclient-" + std::to_string(++iscRuns_));
    std::filesystem::create_directories(dir);
    const std::string config = (dir / "dhclient.conf").string();
    std::ofstream(config) << "option tevo-mark code 102 = string;\n"
                             "send tevo-mark e9:c3:17:5a;\n"
                             "timeout 15;\n"
                             "retry 1;\n"
                             "initial-interval 1;\n";
    const std::string script = (dir / "noop.sh").string();
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    iscPidFile_ = dir / "dhclient.pid";
    const std::filesystem::path leaseFile = dir / "dhclient.leases";
    const int status = Shell("timeout 30 ip netns exec " + net_.Client() + " dhclient -4 -1 -v -cf " + config +
                                 " -lf " + leaseFile.string() + " -pf " + iscPidFile_.string() + " -sf " + script +
                                 " " + net_.ClientCard(),
                             output);
    StopIscClient();
    *lease = ReadText(leaseFile);
    return status;
  }
  void StopIscClient() {
    if (iscPidFile_.empty()) return;
    const std::string pid = ReadText(iscPidFile_);
    const pid_t p = static_cast<pid_t>(std::atoi(pid.c_str()));
    if (p > 1) kill(p, SIGKILL);
    std::error_code ec;
    std::filesystem::remove(iscPidFile_, ec);
    iscPidFile_.clear();
  }

  CTwoCardNamespaces net_;
  std::string udhcpcScript_;
  std::filesystem::path folder_;
  std::filesystem::path iscPidFile_;
  int iscRuns_ = 0;
  std::unique_ptr<CDhcpServer> dhcp_;
  std::mutex linesMutex_;
  std::string lines_;
};

TEST_F(DhcpNamespaceTest, MarkedClientsAreConfiguredAndRememberedUnmarkedOnesGetNothing) {
  // The default route lies on the server's other card.
  StartServer();
  std::string out;

  ASSERT_EQ(RunBusyboxClient("02:aa:00:00:00:01", true, &out), 0) << out << Lines();
  EXPECT_NE(ClientAddresses().find("192.168.77.2/24"), std::string::npos) << ClientAddresses() << out;

  EXPECT_NE(RunBusyboxClient("02:aa:00:00:00:02", false, &out), 0) << out;
  EXPECT_EQ(ClientAddresses().find("192.168.77."), std::string::npos) << ClientAddresses();
  EXPECT_NE(Lines().find(CDhcpServer::kRefusedLine), std::string::npos) << Lines();

  ASSERT_EQ(RunBusyboxClient("02:aa:00:00:00:03", true, &out), 0) << out;
  EXPECT_NE(ClientAddresses().find("192.168.77.3/24"), std::string::npos) << ClientAddresses() << out;

  const std::string saved = ReadText(folder_ / "TQ_DHCP.ini");
  EXPECT_NE(saved.find("MAC=02-aa-00-00-00-01\r\r\nIPADDR=192.168.77.2\r\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("MAC=02-aa-00-00-00-03\r\r\nIPADDR=192.168.77.3\r\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("02-aa-00-00-00-02"), std::string::npos) << saved;

  // The saved file reloads with both assignments, and a restarted server
  // gives the second marked client its address again (without the reload it
  // would get the first free one, .2).
  StopServer();
  {
    CIniFile ini(folder_.string());
    LeaseTable table;
    const uint8_t own[6] = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
    uint32_t lan = 0;
    CNetAdapters::ParseIpv4(CTwoCardNamespaces::kServerAddress, &lan);
    ini.LoadConfig(lan, own, &table);
    const uint8_t first[6] = {0x02, 0xaa, 0, 0, 0, 0x01};
    const uint8_t third[6] = {0x02, 0xaa, 0, 0, 0, 0x03};
    EXPECT_EQ(std::memcmp(table.entries[1].hardware, first, 6), 0);
    EXPECT_EQ(std::memcmp(table.entries[2].hardware, third, 6), 0);
  }
  StartServer();
  ASSERT_EQ(RunBusyboxClient("02:aa:00:00:00:03", true, &out), 0) << out;
  EXPECT_NE(ClientAddresses().find("192.168.77.3/24"), std::string::npos) << ClientAddresses() << out;
}

// The routes a PC may have: the default route on the other card (the usual
// installation), none at all, or on the controllers' card.
struct RouteCase {
  const char* name;
  DefaultRoute route;
};
const RouteCase kRouteCases[] = {
    {"default route on the other card", DefaultRoute::kOtherCard},
    {"no default route", DefaultRoute::kNone},
    {"default route on the controllers' card", DefaultRoute::kControllerCard},
};

TEST_F(DhcpNamespaceTest, BusyboxClientIsServedWhereverTheDefaultRouteLies) {
  StartServer();
  int client = 0;
  for (const RouteCase& c : kRouteCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(net_.SetDefaultRoute(c.route), "");
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:bb:00:00:00:%02x", ++client);
    // Each new client gets the next free address, from .2 upwards.
    const std::string expected = "192.168.77." + std::to_string(client + 1) + "/24";
    std::string out;
    EXPECT_EQ(RunBusyboxClient(mac, true, &out), 0) << out << Lines();
    EXPECT_NE(ClientAddresses().find(expected), std::string::npos) << ClientAddresses() << out;
  }
}

TEST_F(DhcpNamespaceTest, IscClientIsServedWhereverTheDefaultRouteLies) {
  const std::string missing = IscClientMissing();
  if (!missing.empty()) GTEST_SKIP() << missing << "; not run";
  StartServer();
  int client = 0;
  for (const RouteCase& c : kRouteCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(net_.SetDefaultRoute(c.route), "");
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:cc:00:00:00:%02x", ++client);
    const std::string expected = "fixed-address 192.168.77." + std::to_string(client + 1) + ";";
    std::string out;
    std::string lease;
    EXPECT_EQ(RunIscClient(mac, &out, &lease), 0) << out << Lines();
    EXPECT_NE(lease.find(expected), std::string::npos) << lease << out;
  }
  const std::string lines = Lines();
  EXPECT_NE(lines.find("Server Send Ack To 02-cc-00-00-00-03 192.168.77.4"), std::string::npos) << lines;
}

}  // namespace
}  // namespace tevo
