#include "platform/Process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tevo {
namespace {

// With this variable set, this program only writes its blocked and ignored
// signal masks into the file it names and ends, before any test runs: the
// program that StartDetached starts in the signal test below.
constexpr const char kSignalReportVariable[] = "PROCESS_TEST_SIGNAL_REPORT";

// The SigBlk and SigIgn masks of this process, as /proc shows them.
bool StatusOfSelf(std::string* blocked, std::string* ignored) {
  std::ifstream in("/proc/self/status");
  std::string name, value;
  blocked->clear();
  ignored->clear();
  while (in >> name) {
    if (name == "SigBlk:") in >> *blocked;
    if (name == "SigIgn:") in >> *ignored;
  }
  return !blocked->empty() && !ignored->empty();
}

int ReportSignalsIfAsked() {
  const char* report = std::getenv(kSignalReportVariable);
  if (report == nullptr) return 0;
  std::string blocked, ignored;
  if (!StatusOfSelf(&blocked, &ignored)) _exit(1);
  const std::string temporary = std::string(report) + ".tmp";
  std::ofstream(temporary) << blocked << "\n" << ignored << "\n";
  _exit(std::rename(temporary.c_str(), report) == 0 ? 0 : 1);
}
[[maybe_unused]] const int kSignalReport = ReportSignalsIfAsked();

// With this variable set, this program asks KillByName to end a process
// named like its own program file and exits with 0 when none was ended
// (it never counts itself), 1 when one was, before any test runs.
constexpr const char kKillOwnNameVariable[] = "PROCESS_TEST_KILL_OWN_NAME";

int KillOwnNameIfAsked() {
  if (std::getenv(kKillOwnNameVariable) == nullptr) return 0;
  const std::string own = std::filesystem::path(CProcess::ExecutablePath()).filename().string();
  _exit(CProcess::KillByName(own) == 0 ? 0 : 1);
}
[[maybe_unused]] const int kKillOwnName = KillOwnNameIfAsked();

// Starts `path` with `args` and the caller's environment plus `extraEnv`
// (if any); its pid, or -1.
pid_t Spawn(const std::string& path, std::vector<std::string> args, const char* extraEnv = nullptr) {
  std::vector<char*> argv;
  std::string arg0 = path;
  argv.push_back(arg0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  std::string extra = extraEnv ? extraEnv : "";
  if (extraEnv) envp.push_back(extra.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pr.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string WriteScript(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }
  static bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream f(path);
      std::string line;
      if (f && std::getline(f, line) && !line.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string dir_;
};

TEST_F(ProcessTest, StartDetachedRunsInItsOwnSessionAndLeavesNoChild) {
  // The script reports its parent and session, then ends.
  std::string out = dir_ + "/out";
  std::string path = WriteScript("prog", "ps -o ppid=,sid= -p $$ > " + out + ".tmp; mv " + out + ".tmp " + out + "\n");
  ASSERT_EQ(CProcess::StartDetached(path), PROC_OK);
  ASSERT_TRUE(WaitForFile(out));
  std::ifstream f(out);
  long ppid = 0, sid = 0;
  f >> ppid >> sid;
  EXPECT_NE(ppid, long(getpid()));  // not our child: nothing for us to reap
  EXPECT_NE(sid, long(getsid(0)));  // a session of its own
  // No child of ours is left (a zombie would show here).
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A started program, looked at from outside while it runs: where its
// standard streams lead and which descriptors it holds.
struct StreamsCase {
  const char* name;
  std::string output;    // the output path given to StartDetached
  std::string expected;  // where its standard output and error lead
};

std::string LinkOf(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The value of a "Name:" line of /proc/<pid>/status.
std::string StatusLine(long pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return {};
}

std::vector<int> DescriptorsOf(long pid) {
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.push_back(std::stoi(e.path().filename().string()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

TEST_F(ProcessTest, StartDetachedGivesTheProgramOnlyItsOwnStreams) {
  constexpr int kExtraFd = 47;
  const std::string report = dir_ + "/report";
  const std::string log = dir_ + "/program.log";
  // The program tells its pid, writes a line to each stream, then becomes a
  // sleep that holds all it was given until it is killed.
  const std::string path = WriteScript("prog", "echo $$ > " + report + ".tmp; mv " + report + ".tmp " + report +
                                                   "\necho to-stdout; echo to-stderr >&2\nexec sleep 60\n");
  const StreamsCase cases[] = {
      {"into a log file", log, log},
      {"no output file", "", "/dev/null"},
      {"an output file that cannot be made", dir_ + "/no/such/folder/x.log", "/dev/null"},
  };
  // A log file left from an earlier start is emptied.
  std::ofstream(log) << "old output\n";
  for (const StreamsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(report.c_str());
    // The caller's standard output and error are a pipe (as for "hmi | cat"),
    // and it holds one more descriptor without close-on-exec.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const int savedOut = dup(1), savedErr = dup(2);
    ASSERT_EQ(dup2(pipefd[1], 1), 1);
    ASSERT_EQ(dup2(pipefd[1], 2), 2);
    ASSERT_EQ(dup2(pipefd[1], kExtraFd), kExtraFd);

    const int started = CProcess::StartDetached(path, c.output);

    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(kExtraFd);
    close(pipefd[1]);
    ASSERT_EQ(started, PROC_OK);
    ASSERT_TRUE(WaitForFile(report));
    long pid = 0;
    std::ifstream(report) >> pid;
    ASSERT_GT(pid, 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 500 && StatusLine(pid, "Name") != "sleep"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The program runs on, yet the reader of the caller's pipe sees its end.
    pollfd p{pipefd[0], POLLIN, 0};
    char byte = 0;
    const bool ended = poll(&p, 1, 5000) == 1 && read(pipefd[0], &byte, 1) == 0;
    close(pipefd[0]);
    EXPECT_TRUE(ended) << "the caller's pipe is still held";

    EXPECT_EQ(StatusLine(pid, "Name"), "sleep");
    EXPECT_EQ(LinkOf(proc + "/fd/0"), "/dev/null");
    EXPECT_EQ(LinkOf(proc + "/fd/1"), c.expected);
    EXPECT_EQ(LinkOf(proc + "/fd/2"), c.expected);
    EXPECT_EQ(DescriptorsOf(pid), (std::vector<int>{0, 1, 2}));
    kill(pid_t(pid), SIGKILL);
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "to-stdout\nto-stderr\n");
}

// A caller that blocks one signal and ignores another: the started program
// has neither (a shell would clear its mask itself, so the program here is
// this test program, which reports its signal state before its tests run).
TEST_F(ProcessTest, StartDetachedStartsTheProgramWithDefaultSignals) {
  const std::string report = dir_ + "/signals";
  setenv(kSignalReportVariable, report.c_str(), 1);
  sigset_t usr1, savedMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &savedMask), 0);
  struct sigaction ignore{}, savedTerm{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &savedTerm), 0);
  std::string blocked, ignored;
  ASSERT_TRUE(StatusOfSelf(&blocked, &ignored));
  EXPECT_NE(blocked, "0000000000000000") << "the caller blocks SIGUSR1";
  EXPECT_NE(ignored, "0000000000000000") << "the caller ignores SIGTERM";

  const int started = CProcess::StartDetached(CProcess::ExecutablePath());

  sigaction(SIGTERM, &savedTerm, nullptr);
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  unsetenv(kSignalReportVariable);
  ASSERT_EQ(started, PROC_OK);
  ASSERT_TRUE(WaitForFile(report));
  std::ifstream in(report);
  in >> blocked >> ignored;
  EXPECT_EQ(blocked, "0000000000000000");
  EXPECT_EQ(ignored, "0000000000000000");
}

TEST_F(ProcessTest, StartDetachedReportsWhatCannotBeStarted) {
  EXPECT_EQ(CProcess::StartDetached(dir_ + "/missing"), PROC_NOT_FOUND);
  EXPECT_EQ(CProcess::StartDetached(""), PROC_NOT_FOUND);
  std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "not a program";
  EXPECT_EQ(CProcess::StartDetached(plain), PROC_NOT_FOUND);  // not executable
}

TEST_F(ProcessTest, InstanceLockIsHeldUntilReleased) {
  int result = -99;
  auto first = CProcess::TryLockInstance(dir_, "inst.lock", &result);
  ASSERT_TRUE(first);
  EXPECT_EQ(result, PROC_OK);
  // flock locks belong to the open file: a second open in this process is
  // refused just like another process would be.
  EXPECT_FALSE(CProcess::TryLockInstance(dir_, "inst.lock", &result));
  EXPECT_EQ(result, PROC_OK);
  pid_t child = fork();
  if (child == 0) _exit(CProcess::TryLockInstance(dir_, "inst.lock") ? 1 : 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  first.reset();
  EXPECT_TRUE(CProcess::TryLockInstance(dir_, "inst.lock"));
  EXPECT_FALSE(CProcess::TryLockInstance(dir_ + "/no/such/folder", "x", &result));
  EXPECT_EQ(result, PROC_SYSTEM);
}

// True when `pid`, a child of this process, was ended by SIGKILL (and is
// reaped now).
bool EndedByKill(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool StillRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

TEST_F(ProcessTest, KillByNameEndsOnlyTheFirstProcessOfExactlyThatName) {
  // Copies of one program under names no other process has.
  const std::string name = "kbn-" + std::to_string(getpid());
  std::string upperName = name;
  for (char& c : upperName) c = char(std::toupper(static_cast<unsigned char>(c)));
  auto copy = [&](const std::string& folder, const std::string& file) {
    std::filesystem::create_directories(dir_ + "/" + folder);
    const std::string path = dir_ + "/" + folder + "/" + file;
    std::filesystem::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
    return path;
  };
  const pid_t a = Spawn(copy("a", name), {"30"});
  const pid_t b = Spawn(copy("b", name), {"30"});
  const pid_t upper = Spawn(copy("c", upperName), {"30"});
  const std::string removedPath = copy("d", name + "-removed");
  const pid_t removed = Spawn(removedPath, {"30"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(upper, 0);
  ASSERT_GT(removed, 0);
  // posix_spawn returns once the program runs; this one's file goes away
  // under it, and it keeps its name.
  ASSERT_EQ(unlink(removedPath.c_str()), 0);

  const pid_t lower = std::min(a, b);
  const pid_t higher = std::max(a, b);
  EXPECT_EQ(CProcess::KillByName(name), 1);
  EXPECT_TRUE(EndedByKill(lower));
  EXPECT_TRUE(StillRunning(higher));
  EXPECT_EQ(CProcess::KillByName(name), 1);
  EXPECT_TRUE(EndedByKill(higher));
  EXPECT_EQ(CProcess::KillByName(name), 0);

  for (const std::string& miss : {std::string(), name.substr(0, 4), name + "x", "/" + name}) {
    SCOPED_TRACE(miss);
    EXPECT_EQ(CProcess::KillByName(miss), 0);
  }
  EXPECT_TRUE(StillRunning(upper));
  EXPECT_TRUE(StillRunning(removed));
  EXPECT_EQ(CProcess::KillByName(upperName), 1);
  EXPECT_TRUE(EndedByKill(upper));
  EXPECT_EQ(CProcess::KillByName(name + "-removed"), 1);
  EXPECT_TRUE(EndedByKill(removed));
}

TEST_F(ProcessTest, KillByNameNeverEndsTheCaller) {
  // A copy of this program under a name of its own asks for its own name.
  const std::string path = dir_ + "/self-" + std::to_string(getpid());
  std::filesystem::copy_file("/proc/self/exe", path);
  chmod(path.c_str(), 0755);
  const std::string variable = std::string(kKillOwnNameVariable) + "=1";
  const pid_t pid = Spawn(path, {}, variable.c_str());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessService, StateFromTheServiceManagersAnswer) {
  struct Case {
    int exitCode;
    const char* output;
    int state;
  };
  const Case cases[] = {
      {0, "active\n", 1},
      {0, "reloading\n", 1},
      {3, "inactive\n", 0},
      {3, "failed\n", 0},
      {3, "activating\n", 0},
      {3, "deactivating\n", 0},
      {4, "unknown\n", 0},  // no such unit, with older managers
      {3, "  inactive  \r\n", 0},
      {1,
       "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
       "Failed to connect to bus: Host is down\n",
       -1},
      {1, "Failed to connect to bus: No such file or directory\n", -1},
      {-1, "", -1},   // could not be run, or did not end in time
      {127, "", -1},  // no such command
      {0, "", -1},
      {3, "active\n", -1},  // a running state that the exit code denies
      {0, "activex\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.exitCode) + " " + c.output);
    EXPECT_EQ(CProcess::ServiceStateFromQuery(c.exitCode, c.output), c.state);
  }
}

TEST(ProcessService, AskingTheSystem) {
  // Whatever the machine: an answer of the three, and no answer at all that
  // counts as running for a service nobody has.
  const int state = CProcess::ServiceState("DHCPServer");
  EXPECT_TRUE(state == -1 || state == 0 || state == 1) << state;
  const int missing = CProcess::ServiceState("tevo-no-such-service-" + std::to_string(getpid()));
  EXPECT_TRUE(missing == -1 || missing == 0) << missing;
  // Texts that cannot name a service are not asked about.
  for (const char* name : {"", "--help", "a b", "x;y"}) EXPECT_EQ(CProcess::ServiceState(name), 0) << name;
}

TEST(ProcessPaths, FolderAndEnvironment) {
  EXPECT_EQ(CProcess::FolderOf("/a/b/c"), "/a/b");
  EXPECT_EQ(CProcess::FolderOf("/c"), "/");
  EXPECT_EQ(CProcess::FolderOf("c"), ".");
  EXPECT_FALSE(CProcess::ExecutablePath().empty());
  EXPECT_EQ(CProcess::FolderOf(CProcess::ModulePathOf(reinterpret_cast<const void*>(&CProcess::FolderOf))),
            CProcess::FolderOf(CProcess::ExecutablePath()));
  setenv("TEVO_TEST_VAR", "", 1);
  EXPECT_EQ(CProcess::Env("TEVO_TEST_VAR", "fb"), "fb");
  setenv("TEVO_TEST_VAR", "v", 1);
  EXPECT_EQ(CProcess::Env("TEVO_TEST_VAR", "fb"), "v");
}

}  // namespace
}  // namespace tevo
