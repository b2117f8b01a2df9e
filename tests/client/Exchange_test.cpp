// The request/reply exchange against the in-process fake server: the
// handshake and server launch of InitBoard, no server, time-out, busy, the
// reply-code mapping of both waits, status pushes, late replies and the
// delivery of the caller's own messages while waiting.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Version.h"
#include "client/ProcessState.h"
#include "client/ServerLauncher.h"
#include "include/VRC734.h"
#include "platform/Process.h"
#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"
#include "tests/client/ClientFixture.h"

namespace tevo::client::testing {
namespace {

using std::chrono::steady_clock;

bool WaitForFile(const std::string& path, int timeoutMs) {
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class ExchangeTest : public ClientFixture {};

TEST_F(ExchangeTest, BeforeInitBoardNothingIsSent) {
  CFakeServer& server = StartServer();
  uint8_t status[64];
  std::memset(status, 0xFF, sizeof status);
  EXPECT_EQ(HMI_GetStatus(status, sizeof status), 1);
  for (uint8_t b : status) ASSERT_EQ(b, 0);

  EXPECT_EQ(HMI_Stop(), -5);
  int count = 9;
  EXPECT_EQ(GetClientNum(&count), -5);
  EXPECT_EQ(count, 0);
  int library = 0, serverVersion = -9;
  EXPECT_EQ(GetServerVersion(&library, &serverVersion), -5);
  EXPECT_EQ(static_cast<uint32_t>(library), TEVO_VERSION_PACKED);
  EXPECT_EQ(serverVersion, -9);
  EXPECT_EQ(SetCmdExecuteMode(4), 1);
  EXPECT_EQ(ProcessState().ExecuteModeBeforeInit().load(), 4);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ExchangeTest, InitBoardHandshakeLearnsStatusLength) {
  CFakeServer& server = StartServer();
  EXPECT_EQ(SetCmdExecuteMode(4), 1);
  ASSERT_EQ(InitBoard(), 1);
  EXPECT_EQ(StatusLength(), 100);
  EXPECT_EQ(ProcessState().ExecuteModeBeforeInit().load(), 0);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, msg::REQ_HELLO);
  EXPECT_TRUE(requests[0].bytes.empty());
  EXPECT_EQ(Context().lastStatus, 0u);
  EXPECT_EQ(Context().replyArrived, 0);  // the status length is no reply

  uint8_t status[8];
  HMI_GetStatus(status, sizeof status);
  EXPECT_EQ(status[4] & 1, 1) << "byte 4 bit 0 is set after a send";

  // A second InitBoard repeats the handshake on the same window and resets
  // the execute mode.
  const WindowHandle window = ProcessState().Window()->Handle();
  EXPECT_EQ(SetCmdExecuteMode(7), 1);
  EXPECT_EQ(Context().executeMode.load(), 7);
  EXPECT_EQ(InitBoard(), 1);
  EXPECT_EQ(Context().executeMode.load(), 0);
  EXPECT_EQ(ProcessState().Window()->Handle(), window);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(ExchangeTest, InitBoardWithUnstartableServerReturnsMinus5) {
  EXPECT_EQ(InitBoard(), -5);
  ASSERT_NE(ProcessState().Window(), nullptr) << "the reply window is kept";
  EXPECT_EQ(Context().lastStatus, msg::ERR_NO_SERVER);
  EXPECT_EQ(StatusLength(), 0);
  // Further exports find no server window.
  EXPECT_EQ(HMI_Stop(), -5);
  EXPECT_EQ(Context().lastStatus, msg::ERR_NO_SERVER);
}

TEST_F(ExchangeTest, InitBoardLaunchesServerThenLaterCompletesHandshake) {
  const std::string marker = Dir() + "/launched";
  const std::string script = Dir() + "/server.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\ntouch '" << marker << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  setenv("TEVO_SERVER_PATH", script.c_str(), 1);

  EXPECT_EQ(InitBoard(), 1) << "launched; no wait for the server";
  EXPECT_EQ(StatusLength(), 0);
  EXPECT_EQ(Context().lastStatus, msg::ERR_NO_SERVER);
  EXPECT_TRUE(WaitForFile(marker, 5000)) << "the server program was started";

  CFakeServer& server = StartServer();
  std::filesystem::remove(marker);
  EXPECT_EQ(InitBoard(), 1);
  EXPECT_EQ(StatusLength(), 100);
  EXPECT_EQ(Context().lastStatus, 0u);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].code, msg::REQ_HELLO);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "no launch while the server window exists";
}

TEST_F(ExchangeTest, DefaultServerPathIsBesideTheModule) {
  // Only the path is checked: nothing is started here.
  unsetenv("TEVO_SERVER_PATH");
  EXPECT_EQ(ServerProgramPath(), CProcess::FolderOf(CProcess::ExecutablePath()) + "/../bin/TEVO_SERVER");
  setenv("TEVO_SERVER_PATH", "/elsewhere/srv", 1);
  EXPECT_EQ(ServerProgramPath(), "/elsewhere/srv");
}

TEST_F(ExchangeTest, InitBoardWithoutReplyWindowReturnsMinus7) {
  // A runtime folder that cannot be made: the reply window cannot exist.
  const std::string blocker = Dir() + "/file";
  std::ofstream(blocker) << "x";
  setenv("TEVO_RUNTIME_DIR", (blocker + "/run").c_str(), 1);
  EXPECT_EQ(InitBoard(), -7);
  EXPECT_EQ(ProcessState().Window(), nullptr);
  EXPECT_FALSE(ProcessState().Busy());
  EXPECT_EQ(HMI_Stop(), -5);
}

TEST_F(ExchangeTest, ServerGoneAfterHandshake) {
  StartServerAndInit();
  server_.reset();
  EXPECT_EQ(HMI_Stop(), -5);
  EXPECT_EQ(Context().lastStatus, msg::ERR_NO_SERVER);
  EXPECT_FALSE(ProcessState().Busy());
}

TEST_F(ExchangeTest, NoReplyTimesOutAfterThreeToFourSeconds) {
  CFakeServer& server = StartServerAndInit();
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{}; });

  const double cpu0 = CpuSeconds();
  const auto t0 = steady_clock::now();
  EXPECT_EQ(HMI_Stop(), -3);
  const double seconds = std::chrono::duration<double>(steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  RecordProperty("wait_seconds", std::to_string(seconds));
  RecordProperty("wait_cpu_seconds", std::to_string(cpu));
  std::printf("time-out after %.2f s, %.3f s CPU\n", seconds, cpu);

  EXPECT_GE(seconds, 2.5);
  EXPECT_EQ(Context().lastStatus, msg::ERR_REPLY_TIMEOUT);
  EXPECT_FALSE(ProcessState().Busy());
  EXPECT_EQ(server.Commands().size(), 1u);
}

// Another thread calls while the owner waits: refused, nothing sent; the
// calls that take no busy flag still work.
TEST_F(ExchangeTest, SecondCallerWhileWaitingIsRefused) {
  CFakeServer& server = StartServerAndInit();
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{}; });

  int fromOther[4] = {};
  uint8_t status[8];
  std::thread other([&] {
    ASSERT_TRUE(server.WaitForRequests(2, 3000));  // hello and the first request
    fromOther[0] = HMI_Jog(1, 1.0f);
    fromOther[1] = InitBoard();
    fromOther[2] = SetCmdExecuteMode(3);
    fromOther[3] = HMI_GetStatus(status, sizeof status);
    CFakeServer::SendToClient(CFakeServer::Ok());
  });
  const int first = HMI_Stop();
  other.join();

  EXPECT_EQ(first, 1);
  EXPECT_EQ(fromOther[0], -6);
  EXPECT_EQ(fromOther[1], -2);
  EXPECT_EQ(fromOther[2], -6);
  EXPECT_EQ(fromOther[3], 1);
  const auto commands = server.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].code, msg::CMD_STOP);
  EXPECT_FALSE(ProcessState().Busy());
}

struct CodeCase {
  const char* name;
  FakeRecord reply;
  int timedResult;    // HMI_Stop
  int untimedResult;  // DownloadFile
  uint32_t lastStatus;
};

TEST_F(ExchangeTest, ReplyCodesMapToResults) {
  const CodeCase cases[] = {
      {"ok", CFakeServer::Ok(), 1, 1, 0},
      {"fail", CFakeServer::Fail(), -1, -1, 0},
      {"error", CFakeServer::Error(0x10001103), -4, 0x10001103, 0x10001103},
      {"negative error", CFakeServer::Error(-11), -4, -11, static_cast<uint32_t>(-11)},
      {"unknown code", {0x33000009, CFakeServer::StatusBlock()}, -1, -1, 0},
  };
  CFakeServer& server = StartServerAndInit();
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetScript([&](const FakeRequest&) { return std::vector<FakeRecord>{c.reply}; });
    EXPECT_EQ(HMI_Stop(), c.timedResult);
    EXPECT_EQ(Context().lastStatus, c.lastStatus);
    EXPECT_EQ(Context().replyArrived, 0) << "cleared after the wait";
    EXPECT_EQ(DownloadFile(1, "a.wkf"), c.untimedResult);
    EXPECT_EQ(Context().lastStatus, c.lastStatus);
  }
}

TEST_F(ExchangeTest, ReplyOfExactlyStatusLengthHasEmptyPayload) {
  CFakeServer& server = StartServerAndInit();
  server.SetScript([](const FakeRequest&) {
    return std::vector<FakeRecord>{{msg::REPLY_OK, CFakeServer::StatusBlock(0x33)}};
  });
  EXPECT_EQ(HMI_Stop(), 1);
  EXPECT_EQ(Context().replyLength, 0);
  uint8_t status[100];
  HMI_GetStatus(status, sizeof status);
  EXPECT_EQ(status[0], 0x33);
  EXPECT_EQ(status[99], 0x33);
}

// Pushes overwrite the status area at once, including the bytes beyond the
// status block, and the byte-4 mark is set after the send.
TEST_F(ExchangeTest, StatusPushOverwritesStatusArea) {
  CFakeServer& server = StartServerAndInit();
  server.SetScript([](const FakeRequest&) {
    return std::vector<FakeRecord>{CFakeServer::Ok({}, 0x11), {msg::PUSH_STATUS, Bytes(200, 0xA0)}};
  });
  EXPECT_EQ(HMI_Stop(), 1);
  uint8_t status[201];
  HMI_GetStatus(status, sizeof status);
  EXPECT_EQ(status[0], 0xA0);
  EXPECT_EQ(status[4], 0xA1) << "bit 0 of byte 4 set after the send";
  EXPECT_EQ(status[199], 0xA0);
  EXPECT_EQ(status[200], 0x00);

  // A push from another thread while no export runs is taken on the next pump.
  std::thread pusher([] { CFakeServer::SendToClient({msg::PUSH_STATUS, Bytes(100, 0x42)}); });
  const auto deadline = steady_clock::now() + std::chrono::seconds(3);
  do {
    CWindowBus::WaitMessage(50);
    HMI_GetStatus(status, 1);
  } while (status[0] != 0x42 && steady_clock::now() < deadline);
  pusher.join();
  EXPECT_EQ(status[0], 0x42);
}

// A maximum length above 1024 refuses after the send; the reply that follows
// is taken by the handler and dropped by the next export.
TEST_F(ExchangeTest, LateReplyIsDroppedByNextExport) {
  CFakeServer& server = StartServerAndInit();
  server.SetScript([](const FakeRequest&) {
    return std::vector<FakeRecord>{CFakeServer::Ok({5, 0, 0, 0, 1, 2, 3, 4, 5})};
  });
  uint8_t dst[1100];
  int got = -1;
  EXPECT_EQ(ReadFileData(1, 2, 0, 1015, dst, &got), -2);
  EXPECT_EQ(got, 0);
  ASSERT_EQ(server.Commands().size(), 1u) << "sent before the length was refused";
  EXPECT_EQ(Context().replyArrived, 1) << "the reply came in during the send";

  // The next export's reply comes later, from another thread: the stale
  // reply must not be taken for it.
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{}; });
  std::thread replier([&] {
    server.WaitForRequests(3, 3000);
    CFakeServer::SendToClient(CFakeServer::Ok({7, 0, 0, 0}));
  });
  int count = -1;
  EXPECT_EQ(GetClientNum(&count), 1);
  replier.join();
  EXPECT_EQ(count, 7);
  EXPECT_EQ(server.Commands().size(), 2u);

  server.SetScript([](const FakeRequest&) {
    return std::vector<FakeRecord>{CFakeServer::Ok({5, 0, 0, 0, 1, 2, 3, 4, 5})};
  });

  // 1014 + 10 is the largest accepted.
  EXPECT_EQ(ReadFileData(1, 2, 0, 1014, dst, &got), 1);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[4], 5);
}

// The answer to a request whose wait timed out comes once the server is done
// with it, while the caller does something else; the next export takes it
// out of the way before its own request, and gets its own answer.
TEST_F(ExchangeTest, ALateAnswerThatCameBetweenExportsIsNotTheNextOnesAnswer) {
  CFakeServer& server = StartServerAndInit();
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{}; });
  int count = -1;
  EXPECT_EQ(GetClientNum(&count), -3);
  // The late answer, sent while the caller is between exports.
  std::thread late([] { CFakeServer::SendToClient(CFakeServer::Ok({9, 0, 0, 0})); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The next export's own answer comes after its send, as the worker's does.
  std::thread own([&] {
    server.WaitForRequests(3, 3000);
    CFakeServer::SendToClient(CFakeServer::Ok({7, 0, 0, 0}));
  });
  EXPECT_EQ(GetClientNum(&count), 1);
  late.join();
  own.join();
  EXPECT_EQ(count, 7) << "the late answer (9) was taken for the next export's";
}

// The file transfers wait without time-out for as long as the server window
// that took the request lives: it going away ends the wait with -5, while a
// reply that comes late from a live server is still taken.
TEST_F(ExchangeTest, UntimedWaitEndsWhenItsServerWindowGoes) {
  enum class Then { kServerGoes, kNewServerComes, kLateReply };
  struct Case {
    const char* name;
    Then then;
    std::function<int()> call;
    int result;
    uint32_t lastStatus;
  };
  const Case cases[] = {
      {"server window gone", Then::kServerGoes, [] { return DownloadFile(2, "part.wkf"); }, -5, msg::ERR_NO_SERVER},
      {"gone, another server started since", Then::kNewServerComes,
       [] { return UploadFile(2, 1, "back.wkf"); }, -5, msg::ERR_NO_SERVER},
      {"live server answers after 2.5 s", Then::kLateReply, [] { return DownloadFile(2, "part.wkf"); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CFakeServer> server = std::make_unique<CFakeServer>();
    ASSERT_EQ(InitBoard(), 1);
    server->SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{}; });
    const size_t requestsBefore = server->Requests().size();

    std::atomic<bool> returned{false};
    std::unique_ptr<CFakeServer> successor;
    std::thread other([&] {
      server->WaitForRequests(requestsBefore + 1, 3000);
      switch (c.then) {
        case Then::kServerGoes:
          server.reset();
          break;
        case Then::kNewServerComes:
          server.reset();
          successor = std::make_unique<CFakeServer>();
          break;
        case Then::kLateReply:
          std::this_thread::sleep_for(std::chrono::milliseconds(2500));
          CFakeServer::SendToClient(CFakeServer::Ok());
          break;
      }
      // A wait that does not end is ended by a reply after 20 s, so the
      // case fails on its result instead of hanging.
      const auto deadline = steady_clock::now() + std::chrono::seconds(20);
      while (!returned && steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!returned) CFakeServer::SendToClient(CFakeServer::Ok());
    });
    const auto t0 = steady_clock::now();
    const int result = c.call();
    returned = true;
    other.join();
    std::printf("%s: %d after %.2f s\n", c.name, result,
                std::chrono::duration<double>(steady_clock::now() - t0).count());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Context().lastStatus, c.lastStatus);
    EXPECT_EQ(Context().replyArrived, 0);
    EXPECT_FALSE(ProcessState().Busy());
  }
}

// While waiting, the caller's own posted messages reach their windows.
TEST_F(ExchangeTest, CallersMessagesAreDeliveredWhileWaiting) {
  CFakeServer& server = StartServerAndInit();
  std::atomic<bool> handled{false};
  auto hmiWindow = CWindowBus::CreateWindow("HMI", [&](uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmUser + 5) handled = true;
    return intptr_t{0};
  });
  ASSERT_TRUE(hmiWindow);
  const WindowHandle hmi = hmiWindow->Handle();

  // The server posts to the caller's window and replies only once the
  // caller has handled that message (or after 2 s).
  server.SetScript([&](const FakeRequest&) {
    CWindowBus::PostMessage(hmi, kWmUser + 5, 0, 0);
    return std::vector<FakeRecord>{};
  });
  std::thread replier([&] {
    server.WaitForRequests(2, 3000);
    const auto deadline = steady_clock::now() + std::chrono::seconds(2);
    while (!handled && steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CFakeServer::SendToClient(CFakeServer::Ok());
  });
  EXPECT_EQ(HMI_Stop(), 1);
  replier.join();
  EXPECT_TRUE(handled);
}

}  // namespace
}  // namespace tevo::client::testing
