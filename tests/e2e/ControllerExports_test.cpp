// Every export through the library, the server program and the link to a
// simulated controller on loopback: the bytes the controller received, and
// the results and out-parameters the caller got.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VRC734.h"
#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"
#include "sim/ControllerSim.h"
#include "tests/support/Loopback.h"
#include "tests/support/LoopbackNetwork.h"

extern char** environ;

namespace {

using tevo::sim::CControllerSim;
using Bytes = std::vector<uint8_t>;

constexpr int8_t kClientId = 3;
constexpr uint32_t kSerial = 0x00C0FFEE;

using tevo::rig::FreeLoopbackPort;

Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes F32(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return U32(v);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// The server program with its own runtime folder and LAN port, and one
// simulated controller connected to it; the library linked to that controller.
class ControllerExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ex.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TEVO_RUNTIME_DIR", (root_ + "/rt").c_str(), 1);
    setenv("TEVO_SERVER_PATH", "/nonexistent", 1);
    const uint16_t port = FreeLoopbackPort();
    setenv("TEVO_LAN_PORT", std::to_string(port).c_str(), 1);
    ASSERT_TRUE(tevo::rig::SetLoopbackNetwork(root_));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(TEVO_SERVER_BIN), const_cast<char*>("--headless"), nullptr};
    ASSERT_EQ(posix_spawn(&server_, TEVO_SERVER_BIN, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && !tevo::CWindowBus::FindWindow(tevo::msg::kServerWindowTitle); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(InitBoard(), 1);

    sim_ = new CControllerSim(CControllerSim::Options{kSerial, kClientId, 0, false});
    ASSERT_TRUE(sim_->StartLan("127.0.0.1", port)) << sim_->LastError();
    int count = 0;
    for (int i = 0; i < 500 && count != 1; ++i) {
      GetClientNum(&count);
      if (count != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(count, 1);
    ASSERT_EQ(SetLinkType(0), 1);
    ASSERT_EQ(OpenLink(kClientId, 0), 1);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    std::string cmd = "rm -rf " + root_;
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  void SetUp() override {
    if (!sim_) GTEST_SKIP() << "no controller";
    sim_->ClearReplyPayloads();
    sim_->ClearRefusals();
    sim_->ClearFaults();
    sim_->TakeRequests();
  }
  // The requests the controller received since the last call, without the
  // server's idle status polls (op 11).
  static std::vector<tevo::sim::RequestFrame> Commands() {
    std::vector<tevo::sim::RequestFrame> out;
    for (auto& r : sim_->TakeRequests())
      if (r.Op() != 11) out.push_back(std::move(r));
    return out;
  }
  // The one command the controller received since the last call.
  static bool LastRequest(uint8_t* cls, Bytes* payload) {
    std::vector<tevo::sim::RequestFrame> commands;
    for (int i = 0; i < 500 && commands.empty(); ++i) {
      commands = Commands();
      if (commands.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (commands.size() != 1) return false;
    *cls = commands.back().frameClass;
    *payload = commands.back().payload;
    return true;
  }

  static inline std::string root_;
  static inline pid_t server_ = 0;
  static inline CControllerSim* sim_ = nullptr;
};

TEST_F(ControllerExportsTest, EveryCommandReachesTheControllerAsItsTableSays) {
  struct Case {
    const char* name;
    std::function<int()> call;
    Bytes payload;  // general class (16) request payload
  };
  const std::string name64(64, 'p');
  const Case cases[] = {
      {"HMI_Jog", [] { return HMI_Jog(1, 5.0f); }, Cat({{10}, U32(0), F32(5.0f)})},
      {"HMI_StartWork", [] { return HMI_StartWork(1); }, Cat({{1}, U32(1)})},
      {"HMI_PauseWork", [] { return HMI_PauseWork(); }, {4}},
      {"HMI_ResumeWork", [] { return HMI_ResumeWork(); }, {5}},
      {"HMI_Stop", [] { return HMI_Stop(); }, {2}},
      {"HMI_DatumAll", [] { return HMI_DatumAll(); }, {8}},
      {"HMI_Datum", [] { return HMI_Datum(2); }, Cat({{9}, U32(1)})},
      {"HMI_FastLine4", [] { return HMI_FastLine4(1, 2, 3, 4, 5, 6); },
       Cat({{14}, F32(1), F32(2), F32(3), F32(4), F32(0), F32(0), F32(5), F32(6)})},
      {"HMI_SetLaserMode", [] { return HMI_SetLaserMode(2, -5); }, Cat({{23}, U32(2), U32(0)})},
      {"HMI_SetLogicPoint", [] { return HMI_SetLogicPoint(); }, {25}},
      {"HMI_CancelLogicPoint", [] { return HMI_CancelLogicPoint(); }, {26}},
      {"SetSystemParam", [] { return SetSystemParam("fMaxFeedSpeed", 8000.0f); },
       Cat({{29}, F32(8000.0f), Text("fMaxFeedSpeed")})},
      {"SetSystemParam 64", [name64] { return SetSystemParam(name64.c_str(), 1.0f); },
       Cat({{29}, F32(1.0f), Text(name64)})},
      {"SetKeyBoardCmdExcuteSrc", [] { return SetKeyBoardCmdExcuteSrc(7); }, Cat({{32}, U32(7)})},
      {"SetOutputStatus_Bit", [] { return SetOutputStatus_Bit(12, 200); }, Cat({{236}, U32(12), {1}})},
      {"ClearMachineAlm", [] { return ClearMachineAlm(9); }, Cat({{34}, U32(9)})},
      {"SetClientLogicID", [] { return SetClientLogicID(0x1234); }, {234, 0x34}},
      {"HMI_GradualDA", [] { return HMI_GradualDA(1, 2000, 5000, 100); },
       {0x27, 0x01, 0xD0, 0x07, 0, 0, 0x88, 0x13, 0, 0, 0x64, 0, 0, 0, 0}},
      {"Send_Data", [] { const uint8_t raw[3] = {40, 1, 2}; return Send_Data(3, raw); }, {40, 1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 1) << c.name;
    uint8_t cls = 0;
    Bytes payload;
    ASSERT_TRUE(LastRequest(&cls, &payload)) << c.name;
    EXPECT_EQ(cls, 16) << c.name;
    EXPECT_EQ(payload, c.payload) << c.name;
  }
}

TEST_F(ControllerExportsTest, RepliesReachTheOutParameters) {
  // Board version: u32 at 4 and 8.
  sim_->SetReplyPayload(239, Cat({U32(0), U32(0x01020304), U32(0x0A0B0C0D)}));
  int first = 0, second = 0;
  EXPECT_EQ(GetBoardVersion(&first, &second), 1);
  EXPECT_EQ(first, 0x01020304);
  EXPECT_EQ(second, 0x0A0B0C0D);

  // A parameter's value: the f32 bits at 0.
  sim_->SetReplyPayload(31, F32(20000.0f));
  int value = 0;
  EXPECT_EQ(GetSystemParam("fMaxAccelSpeed", &value), 1);
  float f;
  std::memcpy(&f, &value, 4);
  EXPECT_EQ(f, 20000.0f);
  uint8_t cls;
  Bytes payload;

  // Twenty error codes from offset 4.
  Bytes errors = U32(0);
  for (uint32_t i = 0; i < 20; ++i) errors = Cat({errors, U32(100 + i)});
  sim_->SetReplyPayload(35, errors);
  uint32_t codes[20] = {};
  EXPECT_EQ(GetAllOfErrorCode(codes), 1);
  EXPECT_EQ(codes[0], 100u);
  EXPECT_EQ(codes[19], 119u);

  // Transport availability: the LAN controller is there, no USB one.
  int mask = -1;
  EXPECT_EQ(GetCurCanUseCommType(&mask), 1);
  EXPECT_EQ(mask, 1);

  // Client information: serial and id of the LAN controller.
  int id = 0, serial = 0;
  EXPECT_EQ(GetClientInfo(1, &id, &serial), 1);
  EXPECT_EQ(id, kClientId);
  EXPECT_EQ(unsigned(serial), kSerial);

  // Raw exchange: count at 0, the bytes behind it.
  sim_->SetReplyPayload(40, Cat({U32(3), {7, 8, 9}}));
  const uint8_t raw[2] = {40, 1};
  uint8_t answer[16] = {};
  EXPECT_EQ(Read_Data(2, raw, 8, answer), 1);
  EXPECT_EQ((Bytes{answer[0], answer[1], answer[2]}), (Bytes{7, 8, 9}));

  // Part of a controller file: u32 L and L bytes; the request as its table.
  sim_->SetReplyPayload(38, Cat({U32(4), {1, 2, 3, 4}}));
  Commands();
  uint8_t data[16] = {};
  int got = -1;
  EXPECT_EQ(ReadFileData(2, 5, 100, 4, data, &got), 1);
  EXPECT_EQ(got, 4);
  EXPECT_EQ((Bytes{data[0], data[3]}), (Bytes{1, 4}));
  ASSERT_TRUE(LastRequest(&cls, &payload));
  EXPECT_EQ(payload, Cat({{38, 2, 5}, U32(100), U32(4)}));
}

TEST_F(ControllerExportsTest, RefusalAndArgumentChecks) {
  sim_->RefuseOp(4, 5);
  EXPECT_EQ(HMI_PauseWork(), -1);
  uint8_t cls;
  Bytes payload;
  ASSERT_TRUE(LastRequest(&cls, &payload));
  // Checked in the server: nothing reaches the controller.
  EXPECT_EQ(HMI_GradualDA(3, 0, 0, 0), -4);
  EXPECT_EQ(HMI_StartWork(4), -4);  // no DNC file prepared
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Commands().empty());
  // Checked in the library.
  EXPECT_EQ(HMI_SetLaserMode(3, 1), -2);
  const std::string name65(65, 'q');
  EXPECT_EQ(SetSystemParam(name65.c_str(), 1.0f), -2);
}

TEST_F(ControllerExportsTest, ServerVersionAndStatus) {
  int lib = 0, srv = 0;
  EXPECT_EQ(GetServerVersion(&lib, &srv), 1);
  EXPECT_NE(srv, 0);
  sim_->SetStatusWord(0x00000042);
  EXPECT_EQ(HMI_DatumAll(), 1);
  uint8_t status[100];
  ASSERT_EQ(HMI_GetStatus(status, sizeof status), 1);
  EXPECT_EQ(status[0], 0x42);  // the controller's trailer reached the library
  EXPECT_EQ(status[7], 1);     // STATUS_VALID
}

TEST_F(ControllerExportsTest, DncWorkOf20MiBIsStreamedByteForByte) {
  // A work file of 20 MiB: its head goes to the controller as a DNC file, the
  // whole of it through the stream the controller asks for.
  std::vector<uint8_t> work(20u << 20);
  uint32_t seed = 1;
  for (auto& b : work) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  const std::string path = root_ + "/part1.wkf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(work.data()), std::streamsize(work.size()));

  const size_t headersBefore = sim_->Dnc().headers;
  ASSERT_EQ(HMI_StartDNCWork(path.c_str()), 1);
  const auto head = sim_->Files(8);
  ASSERT_FALSE(head.empty());
  EXPECT_EQ(head.back().name, "PART1   DNC");
  EXPECT_EQ(head.back().data, std::vector<uint8_t>(work.begin(), work.begin() + 500));

  tevo::sim::DncRecord record;
  for (int i = 0; i < 1200; ++i) {  // up to two minutes for slow builds
    record = sim_->Dnc();
    if (record.headers > headersBefore && record.lastChunk) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(record.headers > headersBefore && record.lastChunk);
  EXPECT_EQ(record.name, "PART1   DNC");
  EXPECT_EQ(record.length, work.size());
  EXPECT_TRUE(record.bytes == work);
  EXPECT_EQ(HMI_Stop(), 1);
}

TEST_F(ControllerExportsTest, FileExportsEndToEnd) {
  sim_->ClearFiles();
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  const std::string path = root_ + "/part2.wkf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));

  EXPECT_EQ(DownloadFile(2, path.c_str()), 1);
  ASSERT_EQ(sim_->Files(2).size(), 1u);
  EXPECT_EQ(sim_->Files(2)[0].data, data);

  int first = -1, count = -1;
  EXPECT_EQ(GetFileNum(2, &first, &count), 1);
  EXPECT_EQ(count, 1);
  uint8_t info[15] = {};
  EXPECT_EQ(Open_File(2, 1, info), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 11), "PART2   WKF");
  uint32_t size;
  std::memcpy(&size, info + 11, 4);
  EXPECT_EQ(size, data.size());

  const std::string back = root_ + "/back.wkf";
  EXPECT_EQ(UploadFile(2, 1, back.c_str()), 1);
  std::ifstream in(back, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), data);

  // Errors come back as the server's codes: a name refused (-2), an index
  // that is not there (-3 through REPLY_ERROR: -4 with a timed wait).
  EXPECT_EQ(DownloadFile(2, (root_ + "/toolongname.wkf").c_str()), -2);
  EXPECT_EQ(UploadFile(2, 9, back.c_str()), -11);
  EXPECT_EQ(DeletFile(2, 9), -4);
  EXPECT_EQ(DeletFile(2, 1), 1);
  EXPECT_EQ(DeletAll(2), 1);
  EXPECT_EQ(GetFileNum(2, &first, &count), 1);
  EXPECT_EQ(count, 0);

  // Closing the link: later commands fail fast until it is opened again.
  EXPECT_EQ(CloseLink(kClientId), 1);
  EXPECT_EQ(HMI_PauseWork(), -4);
  EXPECT_EQ(OpenLink(kClientId, 0), 1);
  EXPECT_EQ(HMI_PauseWork(), 1);
  EXPECT_EQ(SetCmdExecuteMode(2), 1);
}

TEST_F(ControllerExportsTest, WorkWhileDownloading) {
  sim_->ClearFiles();
  std::vector<uint8_t> work(10000);
  for (size_t i = 0; i < work.size(); ++i) work[i] = uint8_t(i * 7 + 3);
  const std::string path = root_ + "/job.wkf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(work.data()), std::streamsize(work.size()));

  // Refused while the controller reports bit 4: nothing is sent.
  sim_->SetStatusWord(0x10);
  ASSERT_EQ(HMI_DatumAll(), 1);  // its reply brings that status to the server
  Commands();
  EXPECT_EQ(HMI_StartWorkWhileDownload(path.c_str(), 1), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Commands().empty());

  // Flag 1 (no picture): the head of the work file as a file, then the whole
  // file through the stream (a header starts the stream's record anew).
  sim_->SetStatusWord(0);
  ASSERT_EQ(HMI_DatumAll(), 1);
  const size_t headersBefore = sim_->Dnc().headers;
  ASSERT_EQ(HMI_StartWorkWhileDownload(path.c_str(), 1), 1);
  const auto head = sim_->Files(2);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].name, "JOB     WKF");
  EXPECT_EQ(head[0].data, std::vector<uint8_t>(work.begin(), work.begin() + 2048));
  tevo::sim::DncRecord record;
  for (int i = 0; i < 300; ++i) {
    record = sim_->Dnc();
    if (record.headers > headersBefore && record.lastChunk) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(record.headers > headersBefore && record.lastChunk);
  EXPECT_EQ(record.name, "JOB     WKF");
  EXPECT_TRUE(record.bytes == work);
  EXPECT_EQ(sim_->DncWorkState().mode, 6u);
  EXPECT_EQ(HMI_Stop(), 1);
}

}  // namespace
