// The command worker's idle work against the simulated controller over LAN:
// status polls paced by the tick clock, valid and stale status pushes, DNC
// streaming, the not-ready pauses and the lost-link reconnects, with the
// board lock let go between passes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ServerHarness.h"
#include "server/controller/Board.h"
#include "server/controller/ByteOrder.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkChannel.h"
#include "server/controller/LinkFrame.h"
#include "server/service/BoardCommands.h"
#include "server/service/DncStreamer.h"
#include "sim/ControllerSim.h"
#include "tests/support/LinkRig.h"
#include "tests/support/TestBytes.h"

namespace tevo::test {
namespace {

using sim::CControllerSim;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kOpQueryStatus = 11;
constexpr int kOpDncData = 33;
constexpr int8_t kClientId = 2;
// Frame sizes on the wire (payload + 7): a status poll, the DNC header, a
// full data chunk.
constexpr int kPollFrame = 5 + 7;
constexpr int kHeaderFrame = 12 + 7;
constexpr int kChunkFrame = 6 + 512 + 7;

CLanTCPServer::Hooks QuietLoopback() { return rig::QuietLoopbackHooks(); }


// The controller side of the server, sharing the server's status block as
// the program wires it.
struct ControllerRig {
  explicit ControllerRig(ServerUnderTest& s)
      : frame(channel, s.status), files(board, s.status), streamer(board, s.status) {}
  CLinkChannel channel;
  CLinkFrame frame;
  CBoard board;
  CFileTransfer files;
  CDncStreamer streamer;
};

class WorkerIdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime_.path().empty());
    char tmpl[] = "/tmp/wi.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;

    server_ = std::make_unique<ServerUnderTest>();
    rig_ = std::make_unique<ControllerRig>(*server_);
    CBoard& board = rig_->board;
    board.Attach(&rig_->frame);
    rig_->frame.SetStatusAcceptedHook([this] { server_->pushRecord.SetLastPushValid(true); });
    rig_->streamer.SetDoneNotifier([this] { ++dncDone_; });
    CBoardCommands::Register(server_->commands, board, rig_->files, rig_->channel);
    server_->worker.AttachBoard(&board, &rig_->streamer);

    ASSERT_EQ(board.SetLinkType(LINK_LAN), 1);
    rig_->channel.Lan().SetHooks(QuietLoopback());
    ASSERT_EQ(rig_->channel.Lan().Net_Init(0), 0);
    ASSERT_TRUE(ConnectController());
    ASSERT_EQ(board.OpenTarget(uint32_t(kClientId)), 1);

    ASSERT_TRUE(client_.Start());
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    if (server_) server_->Stop();
    client_.Stop();
    sim_.Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Connects the simulator and waits until the server has registered it.
  bool ConnectController() {
    if (!sim_.StartLan("127.0.0.1", rig_->channel.Lan().Port())) return false;
    return WaitUntil([&] {
      int32_t count = 0;
      rig_->channel.Lan().Net_GetClientCount(&count);
      return count == 1;
    });
  }

  // Runs `f` on the board with the board lock held, as a window-thread
  // handler would.
  template <class F>
  auto Locked(F f) {
    CBoardLock::Guard hold(server_->boardLock);
    return f(rig_->board);
  }

  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  size_t CountOps(int op) {
    size_t n = 0;
    for (const auto& r : sim_.Requests()) n += r.Op() == op ? 1 : 0;
    return n;
  }

  std::vector<Received> Pushes() {
    std::vector<Received> out;
    for (auto& r : client_.received()) {
      if (r.code == msg::PUSH_STATUS) out.push_back(std::move(r));
    }
    return out;
  }

  bool DncActive() {
    return Locked([](CBoard& b) { return b.IsDncActive() != 0; });
  }

  // Waits, taking the board lock every few milliseconds, until the DNC work
  // has ended.
  bool WaitDncEnded(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (DncActive()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Starts a DNC work of `data` as a client's 0x20012 would, but directly,
  // holding the board lock; `then` runs before the lock is let go.
  void StartDncWork(const Bytes& data, const std::function<void()>& then = {}) {
    const std::string path = WriteFile("work.wkf", data);
    Locked([&](CBoard& b) {
      EXPECT_EQ(rig_->files.HMI_StartDNCWork(path), 1);
      EXPECT_EQ(b.IsDncActive(), 1);
      if (then) then();
      return 0;
    });
  }

  void ExpectStreamed(const Bytes& data, const std::string& name) {
    const sim::DncRecord got = sim_.Dnc();
    EXPECT_EQ(got.name, name);
    EXPECT_EQ(got.length, data.size());
    EXPECT_TRUE(got.bytes == data) << "the streamed bytes differ from the file";
    EXPECT_TRUE(got.lastChunk);
    EXPECT_EQ(got.chunks, (data.size() + 511) / 512);
  }

  ScopedRuntimeDir runtime_;
  std::string dir_;
  CControllerSim sim_{CControllerSim::Options{0x1234, kClientId, 0, false}};
  FakeWindow client_;
  std::atomic<int> dncDone_{0};
  // Destroyed before the rig: the worker uses the board.
  std::unique_ptr<ControllerRig> rig_;
  std::unique_ptr<ServerUnderTest> server_;
};

TEST_F(WorkerIdleTest, StatusIsPolledAndPushedOnlyOnceTheTickClockRuns) {
  sim_.SetStatusWord(0x12340000);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(CountOps(kOpQueryStatus), 0u);
  EXPECT_EQ(client_.count(), 0u);

  server_->worker.Ticks().Start();
  std::this_thread::sleep_for(300ms);
  // About every 51 ms: loose bounds only.
  const size_t polls = CountOps(kOpQueryStatus);
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 10u);

  ASSERT_TRUE(client_.WaitFor(polls));
  for (const Received& r : client_.received()) {
    EXPECT_EQ(r.code, msg::PUSH_STATUS);
    ASSERT_EQ(r.bytes.size(), msg::kStatusBlockSize);
    EXPECT_EQ(r.bytes[msg::kStatusValidOffset], 1);
    EXPECT_EQ(LoadU32(r.bytes.data()), 0x12340000u);  // the polled status
  }
}

struct LossCase {
  const char* name;
  bool stop;  // Stop the simulator, else its disconnect fault
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class StalePushTest : public WorkerIdleTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(StalePushTest, ControllerGoneGivesExactlyOneStalePush) {
  server_->worker.Ticks().Start();
  ASSERT_TRUE(client_.WaitFor(2));
  if (GetParam().stop) {
    sim_.Stop();
  } else {
    sim_.SetFault(sim::Fault::kDisconnect, 0);
  }
  // The poll in flight may take the link's whole time-out to fail.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto p = Pushes();
        return !p.empty() && p.back().bytes.size() == msg::kStatusBlockSize &&
               p.back().bytes[msg::kStatusValidOffset] == 0;
      },
      8s));
  const size_t atStale = client_.count();
  // Several more failed polls (one every 51 ms) push nothing.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(client_.count(), atStale);
  size_t stale = 0;
  for (const Received& r : Pushes()) stale += r.bytes[msg::kStatusValidOffset] == 0 ? 1 : 0;
  EXPECT_EQ(stale, 1u);
}

INSTANTIATE_TEST_SUITE_P(Losses, StalePushTest,
                         ::testing::Values(LossCase{"Stop", true}, LossCase{"Disconnect", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerIdleTest, DncWorkIsStreamedByteForByte) {
  enum class Start { kFileTransfer, kBoardFields, kClientRequest };
  struct Case {
    size_t size;
    Start start;
  };
  // One chunk, a whole chunk, one byte over, exactly one batch of 16 chunks,
  // one byte over a batch, many batches.
  const Case cases[] = {
      {1, Start::kFileTransfer},         {512, Start::kFileTransfer},
      {513, Start::kBoardFields},        {8192, Start::kFileTransfer},
      {8193, Start::kClientRequest},     {100000, Start::kFileTransfer},
      {3000, Start::kClientRequest},
  };
  server_->worker.Ticks().Start();
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " start " << int(c.start));
    const Bytes data = rig::Pattern(c.size, seed++);
    const size_t headersBefore = sim_.Dnc().headers;
    dncDone_ = 0;
    std::string name = "WORK    DNC";
    switch (c.start) {
      case Start::kFileTransfer:
        StartDncWork(data);
        break;
      case Start::kBoardFields: {
        const std::string path = WriteFile("job.txt", data);
        name = "JOB     TXT";
        Locked([&](CBoard& b) {
          b.SetDncPath(path);
          b.SetControllerFileName(reinterpret_cast<const uint8_t*>(name.data()));
          EXPECT_EQ(b.HMI_StartWork(CBoard::kFirstDncMode), 1);
          return 0;
        });
        break;
      }
      case Start::kClientRequest: {
        const std::string path = WriteFile("work.wkf", data);
        const size_t before = client_.count();
        const SendResult sent =
            SendToServer(msg::CMD_START_DNC_WORK, Bytes(path.c_str(), path.c_str() + path.size() + 1));
        ASSERT_EQ(sent.bus, BUS_OK);
        ASSERT_TRUE(WaitUntil([&] {
          const auto got = client_.received();
          for (size_t i = before; i < got.size(); ++i) {
            if (got[i].code == msg::REPLY_OK) return true;
          }
          return false;
        }));
        break;
      }
    }
    ASSERT_TRUE(WaitDncEnded(20s));
    ExpectStreamed(data, name);
    EXPECT_EQ(sim_.Dnc().headers, headersBefore + 1);
    EXPECT_EQ(dncDone_.load(), 1);
    Locked([](CBoard& b) {
      EXPECT_EQ(b.DncState(), CBoard::kDncIdle);
      EXPECT_TRUE(b.DncPath().empty());
      EXPECT_EQ(b.DncLength(), 0);
      return 0;
    });
    // The controller runs on with the last chunk taken: no more data asked.
    EXPECT_FALSE(sim_.DncWorkState().wantsData);
  }
}

TEST_F(WorkerIdleTest, DncWorkStreamsWithoutTheTickClock) {
  // No idle poll without the clock, but a DNC work started by another holder
  // of the board lock is polled for and streamed all the same.
  const Bytes data = rig::Pattern(2000, 9);
  StartDncWork(data);
  ASSERT_TRUE(WaitDncEnded(10s));
  ExpectStreamed(data, "WORK    DNC");
  EXPECT_EQ(dncDone_.load(), 1);
  // Once the work is over, polling stops again.
  const size_t polls = CountOps(kOpQueryStatus);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(CountOps(kOpQueryStatus), polls);
}

TEST_F(WorkerIdleTest, EachNotReadyCountFollowsAFreshPollAndTheStreamResumes) {
  constexpr int kNotReady = 3;
  server_->worker.Ticks().Start();
  sim_.SetDncNotReady(kNotReady, 2);  // the reply to the 2nd chunk and the next two
  const Bytes data = rig::Pattern(3000, 5);
  StartDncWork(data);
  ASSERT_TRUE(WaitDncEnded(10s));
  ExpectStreamed(data, "WORK    DNC");
  EXPECT_EQ(Locked([](CBoard& b) { return b.DncNotReadyCounter(); }), kNotReady);

  // Between the 2nd and the 3rd chunk only status polls, one per not-ready
  // count (the last of them ready again).
  const auto requests = sim_.Requests();
  std::vector<size_t> chunkAt;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].Op() == kOpDncData) chunkAt.push_back(i);
  }
  ASSERT_GE(chunkAt.size(), 3u);
  size_t polls = 0;
  for (size_t i = chunkAt[1] + 1; i < chunkAt[2]; ++i) {
    EXPECT_EQ(requests[i].Op(), kOpQueryStatus) << "request " << i;
    ++polls;
  }
  EXPECT_EQ(polls, size_t(kNotReady));
}

TEST_F(WorkerIdleTest, NotReadyForGoodEndsTheWorkAndLetsTheLockGoBetweenPasses) {
  server_->worker.Ticks().Start();
  sim_.SetDncNotReady(-1, 1);  // from the reply to the 1st chunk on
  StartDncWork(rig::Pattern(3000, 6));

  // Another thread takes the board lock while the work is still active.
  int takenWhileActive = 0;
  const auto end = Clock::now() + 25s;
  while (DncActive()) {
    ++takenWhileActive;
    ASSERT_LT(Clock::now(), end) << "the work never ended";
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_GE(takenWhileActive, 10);
  EXPECT_EQ(Locked([](CBoard& b) { return b.DncNotReadyCounter(); }),
            CDncStreamer::kNotReadyLimit + 1);
  EXPECT_EQ(sim_.Dnc().chunks, 1u);
  // Every not-ready count after the first chunk's came with a poll of its own.
  const auto requests = sim_.Requests();
  size_t pollsAfterChunk = 0;
  bool seenChunk = false;
  for (const auto& r : requests) {
    if (r.Op() == kOpDncData) seenChunk = true;
    if (seenChunk && r.Op() == kOpQueryStatus) ++pollsAfterChunk;
  }
  EXPECT_GE(pollsAfterChunk, size_t(CDncStreamer::kNotReadyLimit));
}

class LostLinkTest : public WorkerIdleTest {
 protected:
  static constexpr int kChunksBeforeLoss = 3;

  // Starts a 40-chunk work whose link drops in the middle of the 4th chunk
  // (the worker's passes from the start are deterministic: one poll, the
  // header, then the chunks back to back); waits until the streamer tries
  // to reconnect.
  void StartAndLoseLink(const Bytes& data) {
    StartDncWork(data, [&] {
      sim_.SetFault(sim::Fault::kDisconnect, kPollFrame + kHeaderFrame + kChunksBeforeLoss * kChunkFrame + 100);
    });
    ASSERT_TRUE(sim_.WaitForDisconnect(5000));
    // The chunk's exchange fails once the link's time-out has passed.
    const auto end = Clock::now() + 8s;
    while (Locked([](CBoard& b) { return b.DncState(); }) != CBoard::kDncReconnect) {
      ASSERT_LT(Clock::now(), end) << "no reconnect state";
      std::this_thread::sleep_for(5ms);
    }
  }
};

TEST_F(LostLinkTest, LinkThatStaysLostEndsTheWorkAndLetsTheLockGo) {
  server_->worker.Ticks().Start();
  StartAndLoseLink(rig::Pattern(40 * 512, 11));
  const auto lostAt = Clock::now();

  int takenWhileReconnecting = 0;
  for (;;) {
    const auto [active, state] = Locked([](CBoard& b) { return std::pair(b.IsDncActive(), b.DncState()); });
    if (!active) break;
    if (state == CBoard::kDncReconnect) ++takenWhileReconnecting;
    ASSERT_LT(Clock::now() - lostAt, 20s) << "the work was never given up";
    std::this_thread::sleep_for(5ms);
  }
  const auto took = Clock::now() - lostAt;
  EXPECT_LE(took, CDncStreamer::kReconnectGiveUp + 3s);
  EXPECT_GE(takenWhileReconnecting, 10);
  EXPECT_EQ(sim_.Dnc().length, size_t(kChunksBeforeLoss) * 512);
  EXPECT_EQ(dncDone_.load(), 0);
  Locked([](CBoard& b) {
    EXPECT_EQ(b.DncState(), CBoard::kDncIdle);
    EXPECT_TRUE(b.DncPath().empty());
    return 0;
  });

  // Hundreds of failed polls while reconnecting: one stale push only.
  size_t stale = 0;
  for (const Received& r : Pushes()) stale += r.bytes[msg::kStatusValidOffset] == 0 ? 1 : 0;
  EXPECT_EQ(stale, 1u);
}

TEST_F(LostLinkTest, ControllerBackWithinTheLimitResumesTheStream) {
  server_->worker.Ticks().Start();
  const Bytes data = rig::Pattern(40 * 512, 12);
  StartAndLoseLink(data);
  std::this_thread::sleep_for(300ms);  // some failed attempts
  ASSERT_TRUE(DncActive());
  ASSERT_TRUE(ConnectController());

  ASSERT_TRUE(WaitDncEnded(15s));
  EXPECT_EQ(dncDone_.load(), 1);
  // The resumed stream goes on from the chunk that failed, under the same
  // header; the controller never took that chunk whole, so the bytes match.
  const sim::DncRecord got = sim_.Dnc();
  EXPECT_EQ(got.headers, 1u);
  EXPECT_EQ(got.length, data.size());
  EXPECT_TRUE(got.bytes == data);
  EXPECT_TRUE(got.lastChunk);
  // Valid pushes again after the stale one.
  ASSERT_TRUE(WaitUntil([&] {
    const auto p = Pushes();
    return !p.empty() && p.back().bytes[msg::kStatusValidOffset] == 1;
  }));
}

}  // namespace
}  // namespace tevo::test
