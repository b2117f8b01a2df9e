// vrcctl for scripts, against the server program and a simulated controller
// on loopback: --json prints JSON that parses (python3 reads it), its exit
// code follows the call's result, a failure is one line on standard error
// naming the call, and the default output is quiet.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/ControllerSim.h"
#include "tests/e2e/HmiRig.h"
#include "tests/support/TestBytes.h"

namespace tevo::e2e {
namespace {

using sim::CControllerSim;

constexpr int8_t kClientId = 3;

// A file of `size` bytes at `path`; returns the path.
std::string WriteFile(const std::string& path, size_t size) { return rig::WriteFile(path, rig::Bytes(size, 'W')); }

// vrcctl with standard output and standard error in files of their own.
struct SplitRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

SplitRun RunSplit(const std::string& folder, const std::vector<std::string>& args) {
  const std::string outPath = folder + "/vrcctl.out", errPath = folder + "/vrcctl.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{VRCCTL_BIN};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  SplitRun run;
  pid_t pid = -1;
  if (posix_spawn(&pid, VRCCTL_BIN, &actions, nullptr, argv.data(), environ) == 0)
    run.exitCode = WaitChild(pid, 60s);
  posix_spawn_file_actions_destroy(&actions);
  run.out = CHmiRig::ReadFile(outPath);
  run.err = CHmiRig::ReadFile(errPath);
  return run;
}

// Parses every line of `json` with python3's JSON reader; for the last
// object prints "<result> <exit_code> <ok> <call>", or "bad" when a line
// does not parse or lacks a field.
std::string CheckJson(const std::string& folder, const std::string& json) {
  const std::string in = folder + "/check.json", out = folder + "/check.txt";
  std::ofstream(in) << json;
  const std::string cmd =
      "python3 -c 'import json,sys\n"
      "try:\n"
      "  objs=[json.loads(l) for l in open(sys.argv[1]) if l.strip()]\n"
      "  o=objs[-1]\n"
      "  print(o[\"result\"], o[\"exit_code\"], str(o[\"ok\"]).lower(), o[\"call\"])\n"
      "except Exception as e:\n"
      "  print(\"bad\", e)' " + in + " > " + out + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return "python3 failed";
  std::string text = CHmiRig::ReadFile(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(VrcctlScriptsTest, JsonParsesAndTheExitCodeFollowsTheResult) {
  CHmiRig rig_;
  ASSERT_TRUE(rig_.Ready());
  // Only vrcctl processes talk to the server: replies go to one client.
  ASSERT_EQ(RunVrcctl({"init"}, 20s).exitCode, 0);
  ASSERT_GT(CHmiRig::WaitForServer(), 0);
  CControllerSim sim(CControllerSim::Options{0x00C0FFEE, kClientId, 0, false});
  ASSERT_TRUE(sim.StartLan("127.0.0.1", rig_.LanPort())) << sim.LastError();
  ASSERT_TRUE(LinkControllerWithVrcctl(kClientId));
  const std::string work = WriteFile(rig_.Root() + "/part.wkf", 5000);
  const std::string badName = WriteFile(rig_.Root() + "/toolongname.wkf", 10);

  struct Case {
    std::vector<std::string> args;
    const char* expect;  // "<result> <exit code> <ok> <call>"
  };
  const Case cases[] = {
      {{"init", "--json"}, "1 0 true InitBoard"},
      {{"--json", "version"}, "1 0 true GetServerVersion"},
      {{"jog", "1", "5.0", "--json"}, "1 0 true HMI_Jog"},
      {{"clients", "--json"}, "1 0 true GetClientInfo"},
      {{"download", "2", work, "--json"}, "1 0 true DownloadFile"},
      {{"files", "2", "--json"}, "1 0 true Open_File"},
      {{"status", "--len", "16", "--json"}, "1 0 true HMI_GetStatus"},
      {{"status", "--watch", "--count", "3", "--interval", "50", "--json"}, "1 0 true HMI_GetStatus"},
      {{"get-param", "fMaxFeedSpeed", "--json"}, nullptr},  // whatever the controller says, it matches
      {{"read", "0b", "--len", "2000", "--json"}, "-2 2 false Read_Data"},
      {{"status", "--len", "5000", "--json"}, "-2 2 false HMI_GetStatus"},
      {{"download", "2", badName, "--json"}, "-2 2 false DownloadFile"},
      {{"download", "2", rig_.Root() + "/missing.wkf", "--json"}, "-1 1 false DownloadFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const SplitRun run = RunSplit(rig_.Root(), c.args);
    const std::string got = CheckJson(rig_.Root(), run.out);
    ASSERT_NE(got.substr(0, 3), "bad") << got << "\nstdout: " << run.out;
    int result = 0, exitCode = -1;
    ASSERT_EQ(std::sscanf(got.c_str(), "%d %d", &result, &exitCode), 2) << got;
    EXPECT_EQ(run.exitCode, exitCode) << got;
    if (c.expect) {
      EXPECT_EQ(got, c.expect) << "stderr: " << run.err;
    }
    // A failure is one line on standard error that names the call.
    if (result != 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find(" -> " + std::to_string(result) + " ("), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
  }

  // The data that scripts read.
  const SplitRun download = RunSplit(rig_.Root(), {"download", "2", work, "--json"});
  EXPECT_NE(download.out.find("\"progress\":100"), std::string::npos) << download.out;
  const SplitRun files = RunSplit(rig_.Root(), {"files", "2", "--json"});
  EXPECT_NE(files.out.find("{\"index\":1,\"name\":\"PART.WKF\",\"size\":5000}"), std::string::npos) << files.out;
  // Usage errors: their own exit code, and JSON when asked for.
  const SplitRun usage = RunSplit(rig_.Root(), {"no-such-command", "--json"});
  EXPECT_EQ(usage.exitCode, 64);
  EXPECT_NE(usage.out.find("\"error\":\"usage\""), std::string::npos) << usage.out;
  // Quiet by default: a call without data prints nothing; -v shows the calls.
  const SplitRun quiet = RunSplit(rig_.Root(), {"jog", "1", "5.0"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  const SplitRun verbose = RunSplit(rig_.Root(), {"-v", "jog", "1", "5.0"});
  EXPECT_NE(verbose.err.find("InitBoard -> 1 (success)\n"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("HMI_Jog -> 1 (success)\n"), std::string::npos) << verbose.err;

  EXPECT_TRUE(CHmiRig::StopServer());
  EXPECT_EQ(rig_.SanitizerReports(), "");
}

}  // namespace
}  // namespace tevo::e2e
