#include "server/dhcp/ExternalDhcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/NetAdapters.h"
#include "platform/Process.h"
#include "platform/WindowBus.h"
#include "server/transport/LanTCPServer.h"
#include "tests/support/ProcessProbe.h"

extern char** environ;

namespace tevo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every program named dhcpsrv.exe is fair game for the launcher's kill, so
// the tests that start one take turns across processes (ctest runs tests of
// other executables, and of this one, side by side).
constexpr const char kTurnLockPath[] = "/tmp/tevo-dhcpsrv-standin.lock";

// The file a launch must write, for an adapter address shown as `pool`.
std::string ExpectedConfig(const std::string& address) {
  return "[General]\r\n"
         "SUBNETMASK=255.255.255.0\r\n"
         "NODETYPE=8\r\n"
         "LEASETIME=86400\r\n"
         "[Settings]\r\n"
         "Trace=1\r\n"
         "IPPOOL_1=" + address + "-255\r\n"
         "IgnoreUnknownClients=1\r\n"
         "InstallAsService=1\r\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Process ids of the "started <pid>" lines of a record.
std::vector<pid_t> StartedPids(const std::vector<std::string>& lines) {
  std::vector<pid_t> pids;
  for (const std::string& l : lines)
    if (l.rfind("started ", 0) == 0) pids.push_back(pid_t(std::atol(l.c_str() + 8)));
  return pids;
}

// True once `pid` has ended: gone, or a zombie nobody has reaped yet.
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

bool AwaitEnd(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (Ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

uint32_t Address(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(CNetAdapters::ParseIpv4(text, &a)) << text;
  return a;
}

class ExternalDhcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    turnLock_ = open(kTurnLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(turnLock_, 0);
    ASSERT_EQ(flock(turnLock_, LOCK_EX), 0);
    // Leftovers of an earlier run that was cut short.
    while (CProcess::KillByName(CExternalDhcp::kProgramName) == 1) {
    }
    char tmpl[] = "/tmp/xdhcp.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    config_ = root_ + "/cfg";
    programFolder_ = config_ + "/" + CExternalDhcp::kFolderName;
    record_ = root_ + "/record.log";
    ASSERT_TRUE(fs::create_directories(config_));
    setenv("TEVO_CONFIG_DIR", config_.c_str(), 1);
    setenv("TEVO_RUNTIME_DIR", (root_ + "/rt").c_str(), 1);
    setenv("TEVO_STANDIN_RECORD", record_.c_str(), 1);
    unsetenv("TEVO_STANDIN_TITLE");
  }

  void TearDown() override {
    // Nothing started here outlives the test.
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (pid_t pid : StartedPids(ReadLines(record_))) {
      std::error_code ec;
      const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && exe.string().rfind(root_, 0) == 0) kill(pid, SIGKILL);
    }
    unsetenv("TEVO_CONFIG_DIR");
    unsetenv("TEVO_STANDIN_RECORD");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    if (turnLock_ >= 0) close(turnLock_);
  }

  std::string ConfigPath() const { return programFolder_ + "/" + CExternalDhcp::kConfigName; }
  std::string ProgramPath() const { return programFolder_ + "/" + CExternalDhcp::kProgramName; }

  // Puts the stand-in where the launcher looks for the program (or at `to`).
  void InstallProgram(const std::string& to = std::string()) {
    const fs::path target = to.empty() ? fs::path(ProgramPath()) : fs::path(to);
    fs::create_directories(target.parent_path());
    fs::copy_file(DHCP_STANDIN_BIN, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
  }

  // Starts `path` as a child of this process with the variables of
  // `extraEnv` ("NAME=value") set; its pid.
  pid_t StartChild(const std::string& path, const std::vector<std::string>& extraEnv) {
    // Variables of `extraEnv` replace those of the same name.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& x : extraEnv)
        replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    children_.push_back(pid);
    return pid;
  }

  // Waits until `path` holds `count` "started" lines.
  static bool AwaitStarts(const std::string& path, size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (StartedPids(ReadLines(path)).size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Hooks for a launch: the service state given, and a wait that lasts until
  // the stand-in's window exists (its record shows `starts` starts) instead
  // of a fixed 100 ms, which a slow machine may overrun.
  CExternalDhcp::Hooks LaunchHooks(int serviceState, size_t starts) {
    CExternalDhcp::Hooks hooks;
    hooks.serviceState = [this, serviceState] {
      ++serviceQueries_;
      return serviceState;
    };
    hooks.waitAfterStart = [this, starts] { AwaitStarts(record_, starts); };
    return hooks;
  }

  int turnLock_ = -1;
  std::string root_;
  std::string config_;
  std::string programFolder_;
  std::string record_;
  std::vector<pid_t> children_;
  int serviceQueries_ = 0;
};

// The seven values, in order, in two sections, with CR LF line ends, for the
// LAN server's adapter address, or 192.168.0.1 (which then becomes the LAN
// server's address) when it has none. A stale file is replaced.
TEST_F(ExternalDhcpTest, WritesTheConfigurationForTheAdapterAddress) {
  struct Case {
    const char* adapter;  // "" for none
    const char* pool;
  };
  const Case cases[] = {{"10.1.2.3", "10.1.2.3"}, {"192.168.7.200", "192.168.7.200"}, {"", "192.168.0.1"}};
  fs::create_directories(programFolder_);  // no program: the launch ends after the writes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool);
    std::ofstream(ConfigPath(), std::ios::binary) << "[Settings]\r\nOld=1\r\nIPPOOL_1=1.1.1.1-255\r\n";
    CLanTCPServer server;
    server.SetAdapterAddress(*c.adapter ? Address(c.adapter) : 0);
    CExternalDhcp launcher(LaunchHooks(0, 0));
    EXPECT_EQ(launcher.StartExternalDhcp(server), 0);
    EXPECT_EQ(ReadFile(ConfigPath()), ExpectedConfig(c.pool));
    EXPECT_EQ(server.AdapterAddress(), Address(c.pool));
  }
  EXPECT_EQ(serviceQueries_, 0);  // no window, no question
}

// Without the program nothing else happens; without its folder the folder is
// not made either. Without a folder for the files at all the launch fails.
TEST_F(ExternalDhcpTest, MissingProgramEndsTheLaunchQuietly) {
  CLanTCPServer server;
  server.SetAdapterAddress(Address("10.0.0.1"));
  CExternalDhcp launcher(LaunchHooks(0, 0));
  EXPECT_EQ(launcher.StartExternalDhcp(server), 0);
  EXPECT_FALSE(fs::exists(programFolder_));
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_EQ(serviceQueries_, 0);

  unsetenv("TEVO_CONFIG_DIR");
  // A program folder that cannot be written (here: one that does not exist)
  // sends the files to the user's own configuration folder.
  const std::string home = root_ + "/home";
  const std::string savedHome = CProcess::Env("HOME");
  const std::string savedXdg = CProcess::Env("XDG_CONFIG_HOME");
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  const std::string programDir = root_ + "/bin";
  fs::create_directories(programDir);
  const std::string ownProgram = programDir + "/TEVO_SERVER";
  const std::string userFolder = home + "/.config/tevo";
  struct Case {
    std::string programPath;
    int result;
    std::string folder;
  };
  const Case cases[] = {{"", -1, ""},
                        {"TEVO_SERVER", -1, ""},
                        {ownProgram, 0, programDir},
                        {"/nonexistent/tevo/bin/TEVO_SERVER", 0, userFolder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programPath);
    CExternalDhcp::Hooks hooks = LaunchHooks(0, 0);
    hooks.programPath = [&c] { return c.programPath; };
    CExternalDhcp noFolder(hooks);
    std::string folder = "unchanged";
    EXPECT_EQ(noFolder.ProgramFolder(&folder), c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(folder, c.folder);
    } else {
      CLanTCPServer fresh;
      EXPECT_EQ(noFolder.StartExternalDhcp(fresh), c.result);
      EXPECT_EQ(fresh.AdapterAddress(), Address("192.168.0.1"));  // set before the folder is looked for
    }
  }
  EXPECT_TRUE(fs::is_directory(userFolder));
  setenv("HOME", savedHome.c_str(), 1);
  if (!savedXdg.empty()) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

// The program's window gets the command and then the close, in that order,
// unless the DHCP service runs: then it gets nothing and stays open.
TEST_F(ExternalDhcpTest, CommandAndCloseOnlyWhileTheServiceIsNotRunning) {
  InstallProgram();
  struct Case {
    int serviceState;
    bool messaged;
  };
  const Case cases[] = {{1, false}, {0, true}, {-1, true}, {1, false}};
  size_t starts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serviceState);
    const size_t linesBefore = ReadLines(record_).size();
    serviceQueries_ = 0;
    CLanTCPServer server;
    server.SetAdapterAddress(Address("10.9.8.7"));
    CExternalDhcp launcher(LaunchHooks(c.serviceState, ++starts));
    ASSERT_EQ(launcher.StartExternalDhcp(server), 0);
    EXPECT_EQ(serviceQueries_, 1);
    const std::vector<std::string> lines = ReadLines(record_);
    ASSERT_GT(lines.size(), linesBefore);
    const std::vector<std::string> launch(lines.begin() + std::ptrdiff_t(linesBefore), lines.end());
    const std::vector<pid_t> pids = StartedPids(launch);
    ASSERT_EQ(pids.size(), 1u);
    if (c.messaged) {
      EXPECT_EQ(launch, (std::vector<std::string>{"started " + std::to_string(pids[0]), "command 40001", "close"}));
      EXPECT_TRUE(AwaitEnd(pids[0]));
      EXPECT_FALSE(CWindowBus::FindWindow(CExternalDhcp::kWindowTitle));
    } else {
      EXPECT_EQ(launch.size(), 1u);
      EXPECT_FALSE(Ended(pids[0]));
      const WindowHandle window = CWindowBus::FindWindow(CExternalDhcp::kWindowTitle);
      ASSERT_TRUE(window);
      EXPECT_NE(window.id.find("/" + std::to_string(pids[0]) + "."), std::string::npos);
    }
    EXPECT_EQ(ReadFile(ConfigPath()), ExpectedConfig("10.9.8.7"));
  }
}

// A running dhcpsrv.exe is ended before the new one starts; one whose name
// differs only in letter case is left alone.
TEST_F(ExternalDhcpTest, RunningCopyIsEndedFirst) {
  InstallProgram();
  const std::string otherRecord = root_ + "/other.log";
  const std::string upperPath = root_ + "/other/DHCPSRV.EXE";
  InstallProgram(upperPath);
  const pid_t upper = StartChild(upperPath, {"TEVO_STANDIN_TITLE=Other Server", "TEVO_STANDIN_RECORD=" + otherRecord});
  ASSERT_GT(upper, 0);
  ASSERT_TRUE(AwaitStarts(otherRecord, 1));
  const pid_t first = StartChild(ProgramPath(), {});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(AwaitStarts(record_, 1));

  CLanTCPServer server;
  server.SetAdapterAddress(Address("10.0.0.2"));
  CExternalDhcp launcher(LaunchHooks(0, 2));
  ASSERT_EQ(launcher.StartExternalDhcp(server), 0);

  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::vector<std::string> lines = ReadLines(record_);
  const std::vector<pid_t> pids = StartedPids(lines);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], first);
  // The new copy found its window alone and took both messages.
  EXPECT_EQ(lines, (std::vector<std::string>{"started " + std::to_string(first),
                                             "started " + std::to_string(pids[1]), "command 40001", "close"}));
  EXPECT_TRUE(AwaitEnd(pids[1]));

  EXPECT_EQ(waitpid(upper, &status, WNOHANG), 0) << "the upper-case copy was ended";
  EXPECT_EQ(ReadLines(otherRecord), (std::vector<std::string>{"started " + std::to_string(upper)}));
}

// Launch after launch (each check of the box repeats it), this process holds
// no more descriptors than after the first.
TEST_F(ExternalDhcpTest, RepeatedLaunchesKeepDescriptorsLevel) {
  InstallProgram();
  size_t starts = 0;
  auto launch = [&](int serviceState) {
    CLanTCPServer server;
    server.SetAdapterAddress(Address("10.0.0.3"));
    CExternalDhcp launcher(LaunchHooks(serviceState, ++starts));
    return launcher.StartExternalDhcp(server);
  };
  ASSERT_EQ(launch(0), 0);
  const int before = rig::OpenDescriptors();
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(launch(i % 2), 0);  // a window left open, then one closed
    EXPECT_LE(rig::OpenDescriptors(), before) << "launch " << i;
  }
}

}  // namespace
}  // namespace tevo
