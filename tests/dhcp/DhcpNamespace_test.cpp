// The DHCP server against a real client: busybox udhcpc in a network
// namespace of its own, joined by a veth pair to a second namespace in which
// the server's socket lives. Everything the test sends stays inside the two
// namespaces it creates; both are removed at the end.
//
// Skips (with the reason) where namespaces cannot be made: not root, no
// `ip`, no busybox.

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetAdapters.h"
#include "server/dhcp/DhcpServer.h"

namespace tevo {
namespace {

// Runs a shell command; returns its exit status (-1 when it did not run).
int Shell(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DhcpNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; not run";
    if (Shell("command -v ip") != 0) GTEST_SKIP() << "`ip` (iproute2) is missing; not run";
    if (Shell("busybox udhcpc --help") > 1 && Shell("command -v busybox") != 0) {
      GTEST_SKIP() << "busybox (udhcpc) is missing; not run";
    }
    const std::string id = std::to_string(getpid());
    server_ = "tevo-dsrv-" + id;
    client_ = "tevo-dcli-" + id;
    serverIf_ = "tvs" + id;
    clientIf_ = "tvc" + id;
    if (Shell("ip netns add " + server_) != 0) GTEST_SKIP() << "`ip netns add` fails here; not run";
    made_ = true;
    ASSERT_EQ(Shell("ip netns add " + client_), 0);
    std::string out;
    ASSERT_EQ(Shell("ip link add " + serverIf_ + " netns " + server_ + " type veth peer name " + clientIf_ +
                        " netns " + client_,
                    &out),
              0)
        << out;
    for (const std::string& c :
         {"ip -n " + server_ + " link set lo up", "ip -n " + server_ + " addr add 192.168.77.1/24 dev " + serverIf_,
          "ip -n " + server_ + " link set " + serverIf_ + " up",
          // Limited broadcasts leave by the default route: the veth.
          "ip -n " + server_ + " route add default dev " + serverIf_, "ip -n " + client_ + " link set lo up"}) {
      ASSERT_EQ(Shell(c, &out), 0) << c << ": " << out;
    }

    folder_ = std::filesystem::temp_directory_path() / ("dhcp-ns-" + id);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // The client's script: configure what was offered on the interface.
    script_ = (folder_ / "udhcpc.script").string();
    std::ofstream(script_) << "#!/bin/sh\n"
                              "case \"$1\" in\n"
                              "  bound|renew) ip addr add \"$ip/${mask:-24}\" dev \"$interface\" ;;\n"
                              "  deconfig) ip addr flush dev \"$interface\" ;;\n"
                              "esac\n"
                              "exit 0\n";
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }

  void TearDown() override {
    if (dhcp_) StopServer();
    if (made_) {
      Shell("ip netns pids " + client_ + " | xargs -r kill -9");
      Shell("ip netns del " + client_);
      Shell("ip netns del " + server_);
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  // Starts the server with its socket in the server namespace (the thread
  // that makes the socket enters it; the socket stays there).
  void StartServer() {
    const std::string path = "/var/run/netns/" + server_;
    std::thread starter([&] {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) close(fd);
        return;
      }
      close(fd);
      DhcpSettings settings;  // port 67, replies to 255.255.255.255:68 inside the namespace
      settings.configFolder = folder_.string();
      NetAdapter own;
      own.description = "Test wired adapter";
      own.hardware = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
      CNetAdapters::ParseIpv4("192.168.77.1", &own.address);
      CNetAdapters::ParseIpv4("255.255.255.0", &own.mask);
      dhcp_ = std::make_unique<CDhcpServer>(settings, [own](std::vector<NetAdapter>* out) {
        out->assign(1, own);
        return int(ADAPTERS_OK);
      });
      dhcp_->SetPrinter([this](const std::string& line) {
        std::lock_guard<std::mutex> hold(linesMutex_);
        lines_ += line;
      });
      dhcp_->Dhcp_Start();
    });
    starter.join();
    ASSERT_TRUE(dhcp_ && dhcp_->IsRunning()) << "the server did not start in " << server_;
  }
  void StopServer() {
    dhcp_->Stop();
    dhcp_.reset();
  }

  // Gives the client interface `mac`, removes its addresses, and runs udhcpc
  // once on it. Returns udhcpc's exit status.
  int RunClient(const std::string& mac, bool mark, std::string* output) {
    Shell("ip -n " + client_ + " link set " + clientIf_ + " down");
    Shell("ip -n " + client_ + " addr flush dev " + clientIf_);
    if (Shell("ip -n " + client_ + " link set " + clientIf_ + " address " + mac) != 0) return -1;
    Shell("ip -n " + client_ + " link set " + clientIf_ + " up");
    std::string command = "timeout 30 ip netns exec " + client_ + " busybox udhcpc -f -q -n -t 3 -T 1 -i " +
                          clientIf_ + " -s " + script_;
    if (mark) command += " -x 102:E9C3175A";
    return Shell(command, output);
  }
  std::string ClientAddresses() {
    std::string out;
    Shell("ip -n " + client_ + " -4 -o addr show dev " + clientIf_, &out);
    return out;
  }
  std::string IniText() {
    std::ifstream in(folder_ / "TQ_DHCP.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool made_ = false;
  std::string server_, client_, serverIf_, clientIf_, script_;
  std::filesystem::path folder_;
  std::unique_ptr<CDhcpServer> dhcp_;
  std::mutex linesMutex_;
  std::string lines_;
};

TEST_F(DhcpNamespaceTest, MarkedClientsAreConfiguredAndRememberedUnmarkedOnesGetNothing) {
  StartServer();
  std::string out;

  ASSERT_EQ(RunClient("02:aa:00:00:00:01", true, &out), 0) << out;
  EXPECT_NE(ClientAddresses().find("192.168.77.2/24"), std::string::npos) << ClientAddresses() << out;

  EXPECT_NE(RunClient("02:aa:00:00:00:02", false, &out), 0) << out;
  EXPECT_EQ(ClientAddresses().find("192.168.77."), std::string::npos) << ClientAddresses();
  {
    std::lock_guard<std::mutex> hold(linesMutex_);
    EXPECT_NE(lines_.find(CDhcpServer::kRefusedLine), std::string::npos) << lines_;
  }

  ASSERT_EQ(RunClient("02:aa:00:00:00:03", true, &out), 0) << out;
  EXPECT_NE(ClientAddresses().find("192.168.77.3/24"), std::string::npos) << ClientAddresses() << out;

  const std::string saved = IniText();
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
    CNetAdapters::ParseIpv4("192.168.77.1", &lan);
    ini.LoadConfig(lan, own, &table);
    const uint8_t first[6] = {0x02, 0xaa, 0, 0, 0, 0x01};
    const uint8_t third[6] = {0x02, 0xaa, 0, 0, 0, 0x03};
    EXPECT_EQ(std::memcmp(table.entries[1].hardware, first, 6), 0);
    EXPECT_EQ(std::memcmp(table.entries[2].hardware, third, 6), 0);
  }
  StartServer();
  ASSERT_EQ(RunClient("02:aa:00:00:00:03", true, &out), 0) << out;
  EXPECT_NE(ClientAddresses().find("192.168.77.3/24"), std::string::npos) << ClientAddresses() << out;
}

}  // namespace
}  // namespace tevo
