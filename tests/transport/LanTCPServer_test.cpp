// The LAN controller server against controllers played by loopback TCP
// clients: identification, registration and replacement, the pieces queued
// per controller, the link's operations and their argument checks, closing.

#include "server/transport/LanTCPServer.h"
#include "tests/support/ProcessProbe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetAdapters.h"

namespace tevo {
namespace {

using namespace std::chrono_literals;

// Upper bound for every wait on a hook report or on data, so that a missing event fails the test
// instead of hanging it.
constexpr auto kEventWait = 5s;

// The parse result is not checked; every text passed here is a valid dotted address.
uint32_t Ip(const char* text) {
  uint32_t address = 0;
  CNetAdapters::ParseIpv4(text, &address);
  return address;
}

// Builds the 30-byte identification a controller sends: the mark, a zero at 19, the serial lowest
// byte first at 20..23 (0x12345678 gives 78 56 34 12), the id byte at 24, and zeros after it.
std::vector<uint8_t> Ident(uint32_t serial, uint8_t idByte) {
  std::vector<uint8_t> bytes(30, 0);
  std::memcpy(bytes.data(), "TEVO_VRC_CONTROLLER", 19);
  for (int i = 0; i < 4; ++i) bytes[20 + i] = uint8_t(serial >> (8 * i));
  bytes[24] = idByte;
  return bytes;
}

// What the server's hooks reported. Declared before the server, so the
// server (whose destructor still prints) goes first.
struct Reports {
  // Each hook writes under this mutex and then notifies `changed`, so WaitFor can recheck its
  // predicate after every report.
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<uint32_t> found;
  // One entry per read handled by the server's reader: the controller id, the byte count, and
  // whether anything was queued for the link.
  struct Read {
    int32_t id;
    size_t count;
    bool queued;
  };
  std::vector<Read> reads;
  int dhcpStarts = 0;
  int adapterQueries = 0;
};

class LanTCPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapters_.push_back(NetAdapter{"wired", {2, 0, 0, 0, 0, 1}, Ip("192.168.5.10"), Ip("255.255.255.0"), 0});
    // The server is created here, not as a member, so that AdapterQueryFailureOpensNothing can
    // replace it with one built from fresh hooks.
    server_ = std::make_unique<CLanTCPServer>(MakeHooks());
  }

  // Each hook records through Record because the tests wait on reports that come from the server's
  // own threads.
  CLanTCPServer::Hooks MakeHooks() {
    CLanTCPServer::Hooks hooks;
    hooks.startDhcp = [this] { Record([&] { ++reports_.dhcpStarts; }); };
    hooks.listAdapters = [this](std::vector<NetAdapter>* out) {
      Record([&] { ++reports_.adapterQueries; });
      *out = adapters_;
      // adapterResult_ lets a case make the query fail even while a list is handed over.
      return adapterResult_;
    };
    hooks.controllerFound = [this](uint32_t address) { Record([&] { reports_.found.push_back(address); }); };
    hooks.print = [this](const std::string& line) { Record([&] { reports_.lines.push_back(line); }); };
    hooks.received = [this](int32_t id, size_t count, bool queued) {
      Record([&] { reports_.reads.push_back({id, count, queued}); });
    };
    return hooks;
  }

  // Notifies only after the lock is released, so a woken waiter does not block on it straight
  // away.
  template <typename F>
  void Record(F f) {
    {
      std::lock_guard<std::mutex> lock(reports_.mutex);
      f();
    }
    reports_.changed.notify_all();
  }

  // The predicate runs with the mutex held, so it may read reports_ directly. Returns false if
  // kEventWait passes first.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(reports_.mutex);
    return reports_.changed.wait_for(lock, kEventWait, pred);
  }

  size_t FoundCount() {
    std::lock_guard<std::mutex> lock(reports_.mutex);
    return reports_.found.size();
  }
  size_t ReadCount() {
    std::lock_guard<std::mutex> lock(reports_.mutex);
    return reports_.reads.size();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(reports_.mutex);
    return reports_.lines;
  }
  size_t LineCount(const std::string& line) {
    const std::vector<std::string> lines = Lines();
    return size_t(std::count(lines.begin(), lines.end(), line));
  }
  // Counts repeats of the line, so a test can wait for its n-th occurrence, for example one
  // disconnect line per round.
  bool WaitForLine(const std::string& line, size_t times = 1) {
    return WaitFor([&] { return size_t(std::count(reports_.lines.begin(), reports_.lines.end(), line)) >= times; });
  }

  // Port 0 lets the system choose a free port; a nonzero Port() shows the listener is up.
  void Start() {
    ASSERT_EQ(0, server_->Net_Init(0));
    ASSERT_NE(0, server_->Port());
  }

  // The 5 s timeouts make a controller read that gets no answer from the server fail, instead of
  // blocking the test.
  CTcpSocket Connect() {
    CTcpSocket socket;
    EXPECT_EQ(SOCK_OK, socket.Create());
    EXPECT_EQ(SOCK_OK, socket.Connect(Ipv4Endpoint{Ip("127.0.0.1"), server_->Port()}));
    EXPECT_EQ(SOCK_OK, socket.SetTimeouts(5000, 5000));
    return socket;
  }

  // Send may take fewer bytes than offered, so this loops until every byte has gone.
  static void SendAll(CTcpSocket& socket, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      size_t sent = 0;
      ASSERT_EQ(SOCK_OK, socket.Send(bytes.data() + done, bytes.size() - done, &sent));
      done += sent;
    }
  }

  // A controller that identified itself and has been registered.
  CTcpSocket Register(uint32_t serial, uint8_t idByte) {
    // The count taken before connecting makes the wait detect this registration, not an earlier
    // one.
    const size_t before = FoundCount();
    CTcpSocket socket = Connect();
    SendAll(socket, Ident(serial, idByte));
    EXPECT_TRUE(WaitFor([&] { return reports_.found.size() > before; })) << "serial " << serial;
    return socket;
  }

  // True when the server has closed this controller's connection.
  static bool SeesClose(CTcpSocket& socket) {
    uint8_t buffer[64];
    for (;;) {
      size_t got = 0;
      const int result = socket.Recv(buffer, sizeof buffer, &got);
      // Bytes the server sent before closing; keep reading until the end shows.
      if (result == SOCK_OK) continue;  // bytes sent before the close
      // SOCK_FAILED also counts as closed. A timeout or any other result means the connection
      // stayed open.
      return result == SOCK_CLOSED || result == SOCK_FAILED;
    }
  }

  // Waits until the reader has handled `n` reads in all.
  bool WaitForReads(size_t n) {
    return WaitFor([&] { return reports_.reads.size() >= n; });
  }

  // Takes `n` bytes from the link target through Net_WaitData/Net_Recv.
  std::vector<uint8_t> Receive(size_t n, int32_t capacity = CLanTCPServer::kMaxTransfer) {
    // Collects bytes until n have arrived or kEventWait has passed, taking at most `capacity` per
    // Net_Recv. A short result makes the caller's comparison fail.
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      server_->Net_WaitData(100);
      const int got = server_->Net_Recv(buffer.data(), capacity);
      EXPECT_LE(got, capacity);
      if (got > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
  }

  Reports reports_;
  std::vector<NetAdapter> adapters_;
  int adapterResult_ = ADAPTERS_OK;
  std::unique_ptr<CLanTCPServer> server_;
};

TEST_F(LanTCPServerTest, RegistersAnIdentifiedController) {
  Start();
  EXPECT_EQ(1u, LineCount("TCP server is running\r\n"));
  EXPECT_EQ(Ip("192.168.5.10"), server_->AdapterAddress());

  CTcpSocket controller = Connect();
  Ipv4Endpoint local;
  ASSERT_EQ(SOCK_OK, controller.LocalEndpoint(&local));
  SendAll(controller, Ident(0x12345678, 0x05));
  ASSERT_TRUE(WaitFor([&] { return !reports_.found.empty(); }));

  // The address as a number whose low-order byte is the first octet.
  EXPECT_EQ(0x0100007Fu, reports_.found[0]);
  // The accept line ends in "\n" alone, unlike the server's other lines.
  EXPECT_EQ(1u, LineCount("Server accept Success! ClientIP:127.0.0.1 Port:" +
                          std::to_string(local.port) + "\n"));
  int32_t count = 0;
  EXPECT_EQ(1, server_->Net_GetClientCount(&count));
  EXPECT_EQ(1, count);
  uint32_t serial = 0;
  int32_t id = 0;
  // Indexes count from 1: index 1 is the first controller registered.
  EXPECT_EQ(1, server_->Net_GetClientByIndex(1, &serial, &id));
  EXPECT_EQ(0x12345678u, serial);
  EXPECT_EQ(5, id);
}

// The first read must be exactly one identification, optionally followed by whole keep-alives. A
// connection that sends nothing is also closed within the controller's 5 s receive timeout.
TEST_F(LanTCPServerTest, RefusesAnythingButACompleteIdentificationInTheFirstRead) {
  Start();
  std::vector<uint8_t> longer = Ident(1, 1);
  longer.push_back(0);
  std::vector<uint8_t> badMark = Ident(1, 1);
  badMark[0] = 't';
  std::vector<uint8_t> firstPart = Ident(1, 1);
  firstPart.resize(20);
  std::vector<uint8_t> partMark = Ident(1, 1);
  partMark.insert(partMark.end(), {0x55, 0x33, 0x77});
  std::vector<uint8_t> markThenMore = Ident(1, 1);
  markThenMore.insert(markThenMore.end(), {0x55, 0x33, 0x77, 0xCC, 0x01});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"31 bytes", longer},
      {"a keep-alive cut short behind", partMark},
      {"more than keep-alives behind", markThenMore},
      {"wrong mark", badMark},
      {"only the first 20 bytes", firstPart},
      {"nothing at all", {}},
  };
  for (const auto& c : cases) {
    CTcpSocket controller = Connect();
    if (!c.bytes.empty()) SendAll(controller, c.bytes);
    EXPECT_TRUE(SeesClose(controller)) << c.name;
  }
  EXPECT_EQ(0u, FoundCount());
  int32_t count = -1;
  server_->Net_GetClientCount(&count);
  EXPECT_EQ(0, count);
  // Refusals are silent apart from the accept lines.
  EXPECT_EQ(0u, LineCount("Server accept is failed!\r\n"));
}

// A controller kept waiting in the listen queue sends its keep-alives
// meanwhile: they arrive in the first read, behind its identification.
TEST_F(LanTCPServerTest, KeepAlivesBehindTheIdentificationAreNoReasonToRefuse) {
  Start();
  std::vector<CTcpSocket> controllers;
  // The serial and id of 41, 42 and 45 keep the three controllers distinct; each gets 1, 2 or 5
  // keep-alives joined behind its identification.
  for (int marks : {1, 2, 5}) {
    std::vector<uint8_t> bytes = Ident(uint32_t(40 + marks), uint8_t(40 + marks));
    for (int i = 0; i < marks; ++i) bytes.insert(bytes.end(), {0x55, 0x33, 0x77, 0xCC});
    const size_t before = FoundCount();
    controllers.push_back(Connect());
    SendAll(controllers.back(), bytes);
    EXPECT_TRUE(WaitFor([&] { return reports_.found.size() > before; })) << marks << " keep-alives";
  }
  int32_t count = 0;
  server_->Net_GetClientCount(&count);
  EXPECT_EQ(count, 3);
}

TEST_F(LanTCPServerTest, SelectsByTheSignedId) {
  Start();
  // The id byte 0xFF registers as -1.
  CTcpSocket controller = Register(9, 0xFF);
  // Selection compares signed ids, so 255 does not match the controller registered as -1.
  EXPECT_EQ(-1, server_->Net_SelectClient(255));
  EXPECT_EQ(1u, LineCount("This MC is not exit\r\n"));
  EXPECT_EQ(1, server_->Net_SelectClient(-1));
  EXPECT_EQ(-1, server_->SelectedClient());
}

// An empty table and an id that no controller has give different lines.
TEST_F(LanTCPServerTest, LookupFailuresSayWhy) {
  Start();
  EXPECT_EQ(-1, server_->Net_SelectClient(5));
  EXPECT_EQ(1u, LineCount("No Client is online\r\n"));
  CTcpSocket controller = Register(1, 6);
  EXPECT_EQ(-1, server_->Net_SelectClient(5));
  EXPECT_EQ(1u, LineCount("This MC is not exit\r\n"));
}

// The checks run in this order: no target gives -2 before anything else, bad arguments give -3,
// and a target that is gone gives -1.
TEST_F(LanTCPServerTest, SendAndReceiveCheckTheirArgumentsInOrder) {
  Start();
  uint8_t bytes[CLanTCPServer::kMaxTransfer + 1] = {};
  uint8_t buffer[CLanTCPServer::kMaxTransfer + 1] = {};
  // No target: -2 whatever the arguments.
  EXPECT_EQ(-2, server_->Net_Send(nullptr, 0));
  EXPECT_EQ(-2, server_->Net_Send(bytes, 1401));
  EXPECT_EQ(-2, server_->Net_Recv(nullptr, 0));

  CTcpSocket controller = Register(3, 3);
  ASSERT_EQ(1, server_->Net_SelectClient(3));
  const struct {
    const uint8_t* bytes;
    int32_t length;
    int expected;
  } sends[] = {{nullptr, 5, -3}, {bytes, 0, -3}, {bytes, -1, -3}, {bytes, 1401, -3}, {bytes, 1400, 0}, {bytes, 1, 0}};
  for (const auto& c : sends) {
    EXPECT_EQ(c.expected, server_->Net_Send(c.bytes, c.length)) << c.length;
  }
  const struct {
    uint8_t* buffer;
    int32_t capacity;
    int expected;
  } receives[] = {{nullptr, 10, -3}, {buffer, 0, -3}, {buffer, 1401, -3}, {buffer, 1400, 0}};
  for (const auto& c : receives) {
    EXPECT_EQ(c.expected, server_->Net_Recv(c.buffer, c.capacity)) << c.capacity;
  }

  // The controller reads what was sent (closing with unread bytes would be a
  // reset, not a close), then leaves: -1, but the argument checks still come
  // first.
  size_t drained = 0;
  // 1401 bytes were sent above: one piece of 1400 and one of 1.
  while (drained < 1401) {
    size_t n = 0;
    ASSERT_EQ(SOCK_OK, controller.Recv(buffer, sizeof buffer, &n));
    drained += n;
  }
  controller.Close();
  // The server prints this line once it sees the controller's close.
  ASSERT_TRUE(WaitForLine("Client required disconnect Server\r\n"));
  // The argument checks still come before the -1 for a target that has gone.
  EXPECT_EQ(-3, server_->Net_Send(bytes, 1401));
  EXPECT_EQ(-1, server_->Net_Send(bytes, 1));
  EXPECT_EQ(-3, server_->Net_Recv(buffer, 0));
  EXPECT_EQ(-1, server_->Net_Recv(buffer, 1400));
  // Releasing clears the target only.
  EXPECT_EQ(1, server_->Net_ReleaseClient());
  EXPECT_EQ(-2, server_->Net_Send(bytes, 1));
}

TEST_F(LanTCPServerTest, CarriesBytesBothWays) {
  Start();
  CTcpSocket controller = Register(4, 4);
  ASSERT_EQ(1, server_->Net_SelectClient(4));
  // Arbitrary bytes, carried unchanged to the controller.
  const uint8_t frame[] = {0, 0, 0, 5, 1, 16, 10, 0, 0, 27};
  ASSERT_EQ(0, server_->Net_Send(frame, sizeof frame));
  uint8_t got[sizeof frame];
  size_t total = 0;
  while (total < sizeof frame) {
    size_t n = 0;
    ASSERT_EQ(SOCK_OK, controller.Recv(got + total, sizeof frame - total, &n));
    total += n;
  }
  EXPECT_EQ(0, std::memcmp(frame, got, sizeof frame));

  const std::vector<uint8_t> reply = {7, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3};
  SendAll(controller, reply);
  // The reply reaches the link through the reader's queue; once it has been taken, Net_Recv
  // returns 0.
  EXPECT_EQ(reply, Receive(reply.size()));
  uint8_t buffer[16];
  EXPECT_EQ(0, server_->Net_Recv(buffer, sizeof buffer));
}

// Only whole keep-alives at the start of a read are removed. A cut-short mark, or one after other
// bytes, is passed on. A read that is only keep-alives reports queued=false.
TEST_F(LanTCPServerTest, LeadingKeepAlivesAreDroppedAndWhatFollowsIsKept) {
  Start();
  CTcpSocket controller = Register(5, 5);
  ASSERT_EQ(1, server_->Net_SelectClient(5));
  // Each piece is sent once the reader has handled the one before, so that
  // every piece is a read of its own. A keep-alive that TCP joined with the
  // controller's next message must not take the message with it.
  const struct {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> queued;  // what the link gets of the piece
  } pieces[] = {
      {{0x55, 0x33, 0x77, 0xCC}, {}},
      {{0x55, 0x33, 0x77, 0xCC, 0x01, 0x02}, {0x01, 0x02}},
      {{0x55, 0x33, 0x77, 0xCC, 0x55, 0x33, 0x77, 0xCC, 0x03}, {0x03}},
      {{0x55, 0x33, 0x77}, {0x55, 0x33, 0x77}},
      {{0x01, 0x55, 0x33, 0x77, 0xCC}, {0x01, 0x55, 0x33, 0x77, 0xCC}},
  };
  size_t reads = ReadCount();
  for (const auto& piece : pieces) {
    SendAll(controller, piece.bytes);
    // Waiting until the reader has handled this piece keeps TCP from joining it with the next one.
    ASSERT_TRUE(WaitForReads(++reads));
    {
      std::lock_guard<std::mutex> lock(reports_.mutex);
      EXPECT_EQ(!piece.queued.empty(), reports_.reads.back().queued) << piece.bytes.size();
      EXPECT_EQ(5, reports_.reads.back().id);
    }
    uint8_t buffer[64];
    // max(got, 0) keeps a negative result from being used as a length.
    const int got = server_->Net_Recv(buffer, sizeof buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + std::max(got, 0)), piece.queued) << piece.bytes.size();
  }
}

// A 100-byte piece is taken as 10, 64 and then 26 bytes. Each Net_Recv returns min(capacity, bytes
// left) and continues where the previous one stopped.
TEST_F(LanTCPServerTest, APieceLargerThanTheBufferComesInParts) {
  Start();
  CTcpSocket controller = Register(6, 6);
  ASSERT_EQ(1, server_->Net_SelectClient(6));
  const size_t reads = ReadCount();
  std::vector<uint8_t> sent(100);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i);
  SendAll(controller, sent);
  ASSERT_TRUE(WaitForReads(reads + 1));
  uint8_t buffer[64];
  ASSERT_EQ(10, server_->Net_Recv(buffer, 10));
  EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 10), std::vector<uint8_t>(buffer, buffer + 10));
  ASSERT_EQ(64, server_->Net_Recv(buffer, sizeof buffer));
  EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 10, sent.begin() + 74), std::vector<uint8_t>(buffer, buffer + 64));
  ASSERT_EQ(26, server_->Net_Recv(buffer, sizeof buffer));
  EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 74, sent.end()), std::vector<uint8_t>(buffer, buffer + 26));
  EXPECT_EQ(0, server_->Net_Recv(buffer, sizeof buffer));
}

// Bytes queued for a controller before it is selected are dropped by Net_SelectClient; only later
// bytes reach the link.
TEST_F(LanTCPServerTest, SelectingDiscardsWhatWasQueuedBefore) {
  Start();
  CTcpSocket controller = Register(7, 7);
  const size_t reads = ReadCount();
  SendAll(controller, {1, 2, 3});
  ASSERT_TRUE(WaitForReads(reads + 1));
  ASSERT_EQ(1, server_->Net_SelectClient(7));
  uint8_t buffer[16];
  EXPECT_EQ(0, server_->Net_Recv(buffer, sizeof buffer));
  // Nothing is queued, so the wait ends after its 20 ms with false.
  EXPECT_FALSE(server_->Net_WaitData(20));
  SendAll(controller, {4});
  EXPECT_TRUE(server_->Net_WaitData(5000));
  EXPECT_EQ(1, server_->Net_Recv(buffer, sizeof buffer));
  EXPECT_EQ(4, buffer[0]);
}

// While the target id has no registered controller, Net_WaitData returns false at once or keeps
// waiting. It returns true once a controller with that id registers again and sends.
TEST_F(LanTCPServerTest, WaitDataSleepsUntilTheTargetIsBackWithData) {
  Start();
  EXPECT_FALSE(server_->Net_WaitData(20));  // no target
  CTcpSocket first = Register(1, 8);
  ASSERT_EQ(1, server_->Net_SelectClient(8));
  first.Close();
  ASSERT_TRUE(WaitForLine("Client required disconnect Server\r\n"));
  EXPECT_FALSE(server_->Net_WaitData(20));  // target not registered

  CTcpSocket again;
  // Registers and sends on another thread while the main thread is already inside Net_WaitData.
  std::thread comeback([&] {
    again = Register(2, 8);
    SendAll(again, {42});
  });
  EXPECT_TRUE(server_->Net_WaitData(5000));
  comeback.join();
  EXPECT_EQ(std::vector<uint8_t>{42}, Receive(1));
}

// A second registration with the same serial closes the earlier connection and replaces its entry,
// taking the new id 2. Id 1 can then no longer be selected, and no disconnect line is printed for
// the replaced connection.
TEST_F(LanTCPServerTest, ARegistrationReplacesTheSameSerialNumber) {
  Start();
  CTcpSocket first = Register(0xAABBCCDD, 1);
  const size_t reads = ReadCount();
  SendAll(first, {9, 9});
  ASSERT_TRUE(WaitForReads(reads + 1));
  CTcpSocket second = Register(0xAABBCCDD, 2);
  EXPECT_TRUE(SeesClose(first));
  int32_t count = 0;
  server_->Net_GetClientCount(&count);
  EXPECT_EQ(1, count);
  uint32_t serial = 0;
  int32_t id = 0;
  server_->Net_GetClientByIndex(1, &serial, &id);
  EXPECT_EQ(0xAABBCCDDu, serial);
  EXPECT_EQ(2, id);
  EXPECT_EQ(-1, server_->Net_SelectClient(1));
  // The replaced controller's end is not a disconnect of its own.
  EXPECT_EQ(0u, LineCount("Client required disconnect Server\r\n"));
}

TEST_F(LanTCPServerTest, AControllerThatClosesTakesItsConnectionAndReaderAtOnce) {
  Start();
  // Polls up to 400 times at 5 ms (about 2 s) until descriptors and threads are back at the given
  // level and no socket on the server's port is in CLOSE_WAIT.
  const auto settled = [&](int fds, int threads) {
    for (int i = 0; i < 400; ++i) {
      if (rig::OpenDescriptors() == fds && rig::Threads() == threads && rig::CloseWaitSockets(server_->Port()) == 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  // The level of a listening server that no controller has reached yet.
  ASSERT_TRUE(settled(rig::OpenDescriptors(), rig::Threads()));
  // The baseline is taken only after the listening server has settled.
  const int fds = rig::OpenDescriptors();
  const int threads = rig::Threads();
  for (int round = 0; round < 20; ++round) {
    {
      // The socket closes at the end of this scope.
      CTcpSocket controller = Register(21, 21);
    }  // the controller closes its end; nobody else connects
    // Lines accumulate over the rounds, so round r waits for its r+1-th disconnect line.
    ASSERT_TRUE(WaitForLine("Client required disconnect Server\r\n", size_t(round) + 1));
    EXPECT_TRUE(settled(fds, threads)) << "round " << round << ": descriptors " << rig::OpenDescriptors()
                                       << " (were " << fds << "), threads " << rig::Threads() << " (were "
                                       << threads << "), in CLOSE_WAIT " << rig::CloseWaitSockets(server_->Port());
  }
}

// Two controllers with different serials but the same id 3 are both registered; a send to id 3
// reaches only the one registered first.
TEST_F(LanTCPServerTest, ASharedIdReachesTheEarlierController) {
  Start();
  CTcpSocket first = Register(100, 3);
  CTcpSocket second = Register(200, 3);
  int32_t count = 0;
  server_->Net_GetClientCount(&count);
  EXPECT_EQ(2, count);
  ASSERT_EQ(1, server_->Net_SelectClient(3));
  const uint8_t byte = 0x16;
  ASSERT_EQ(0, server_->Net_Send(&byte, 1));
  uint8_t got = 0;
  size_t n = 0;
  ASSERT_EQ(SOCK_OK, first.Recv(&got, 1, &n));
  EXPECT_EQ(0x16, got);
  ASSERT_EQ(SOCK_OK, second.SetTimeouts(100, 100));
  // The later controller receives nothing within 100 ms.
  EXPECT_EQ(SOCK_TIMEOUT, second.Recv(&got, 1, &n));
}

// The target is stored as an id. A send fails with -1 while no controller has id 7, then reaches a
// new controller with that id without a new selection.
TEST_F(LanTCPServerTest, TheTargetIsAnIdNotAnEntry) {
  Start();
  CTcpSocket first = Register(1, 7);
  ASSERT_EQ(1, server_->Net_SelectClient(7));
  first.Close();
  ASSERT_TRUE(WaitForLine("Client required disconnect Server\r\n"));
  int32_t count = -1;
  server_->Net_GetClientCount(&count);
  EXPECT_EQ(0, count);
  const uint8_t byte = 1;
  EXPECT_EQ(-1, server_->Net_Send(&byte, 1));

  // A controller with that id registers again: reached without a new selection.
  CTcpSocket again = Register(2, 7);
  EXPECT_EQ(0, server_->Net_Send(&byte, 1));
  uint8_t got = 0;
  size_t n = 0;
  ASSERT_EQ(SOCK_OK, again.Recv(&got, 1, &n));
  EXPECT_EQ(1, got);
}

TEST_F(LanTCPServerTest, CountsAndListsInRegistrationOrder) {
  Start();
  CTcpSocket a = Register(0x11111111, 1);
  CTcpSocket b = Register(0x22222222, 0xFE);
  const struct {
    int32_t index;
    uint32_t serial;
    int32_t id;
  } cases[] = {{-1, 0, -1}, {0, 0, -1}, {1, 0x11111111, 1}, {2, 0x22222222, -2}, {3, 0, -1}};
  for (const auto& c : cases) {
    uint32_t serial = 123;
    int32_t id = 123;
    EXPECT_EQ(1, server_->Net_GetClientByIndex(c.index, &serial, &id));
    EXPECT_EQ(c.serial, serial) << c.index;
    EXPECT_EQ(c.id, id) << c.index;
  }
  int32_t count = 0;
  uint32_t pairs[4] = {};
  // Pairs of serial and id (as uint32) in registration order. The third argument is the room in
  // pairs, and count is the total even when the room is smaller.
  EXPECT_EQ(0, server_->Net_ListClients(&count, pairs, 2));
  EXPECT_EQ(2, count);
  EXPECT_EQ(0x11111111u, pairs[0]);
  EXPECT_EQ(1u, pairs[1]);
  EXPECT_EQ(0x22222222u, pairs[2]);
  EXPECT_EQ(uint32_t(-2), pairs[3]);
  // Only as many pairs as there is room for.
  uint32_t one[4] = {0, 0, 77, 77};
  EXPECT_EQ(0, server_->Net_ListClients(&count, one, 1));
  EXPECT_EQ(2, count);
  EXPECT_EQ(77u, one[2]);
}

TEST_F(LanTCPServerTest, CloseDropsEveryControllerAndStopsListening) {
  Start();
  const uint16_t port = server_->Port();
  CTcpSocket a = Register(1, 1);
  CTcpSocket b = Register(2, 2);
  // Connected but never identified. Waiting for all three accept lines makes sure the server has
  // accepted it before Net_Close.
  CTcpSocket silent = Connect();  // still being identified
  ASSERT_TRUE(WaitFor([&] {
    return std::count_if(reports_.lines.begin(), reports_.lines.end(), [](const std::string& line) {
             return line.rfind("Server accept Success!", 0) == 0;
           }) == 3;
  }));
  const size_t linesBefore = Lines().size();

  EXPECT_EQ(0, server_->Net_Close());
  EXPECT_TRUE(SeesClose(a));
  EXPECT_TRUE(SeesClose(b));
  EXPECT_TRUE(SeesClose(silent));
  const std::vector<std::string> lines = Lines();
  // Closing adds exactly one line.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + long(linesBefore), lines.end()),
            std::vector<std::string>{"TCP server is closed!\r\n"});
  EXPECT_EQ(0u, server_->AdapterAddress());
  EXPECT_EQ(0, server_->Port());
  int32_t count = -1;
  server_->Net_GetClientCount(&count);
  EXPECT_EQ(0, count);
  CTcpSocket late;
  ASSERT_EQ(SOCK_OK, late.Create());
  // Nothing listens on the old port any more, so the connect fails.
  EXPECT_EQ(SOCK_FAILED, late.Connect(Ipv4Endpoint{Ip("127.0.0.1"), port}));

  // Closing again does nothing: the line belongs to closing an open server.
  EXPECT_EQ(0, server_->Net_Close());
  EXPECT_EQ(1u, LineCount("TCP server is closed!\r\n"));
}

// Each Net_Init calls startDhcp, so there are 2 calls here. A second Net_Init on a running server
// neither lists adapters again nor prints the running line.
TEST_F(LanTCPServerTest, InitStartsDhcpFirstAndOnlyOnce) {
  Start();
  EXPECT_EQ(0, server_->Net_Init(0));
  EXPECT_EQ(2, reports_.dhcpStarts);
  EXPECT_EQ(1, reports_.adapterQueries);
  EXPECT_EQ(1u, LineCount("TCP server is running\r\n"));
}

// Net_Init returns -3 both when the adapter query fails and when it lists no adapter. DHCP is
// still started in each case, so there are 2 starts over the two cases.
TEST_F(LanTCPServerTest, AdapterQueryFailureOpensNothing) {
  const struct {
    const char* name;
    int result;
    bool emptyList;
  } cases[] = {{"query failed", ADAPTERS_FAILED, false}, {"no adapter", ADAPTERS_OK, true}};
  for (const auto& c : cases) {
    adapterResult_ = c.result;
    if (c.emptyList) adapters_.clear();
    // A fresh server per case; replacing the pointer destroys the previous one.
    server_ = std::make_unique<CLanTCPServer>(MakeHooks());
    EXPECT_EQ(-3, server_->Net_Init(0)) << c.name;
    EXPECT_EQ(0u, server_->AdapterAddress()) << c.name;
    EXPECT_EQ(0u, LineCount("TCP server is running\r\n")) << c.name;
  }
  EXPECT_EQ(2, reports_.dhcpStarts);
}

TEST_F(LanTCPServerTest, WithoutAnAdapterAddressCloseLeavesTheListener) {
  // With adapter address 0, Net_Close returns 0 but closes nothing: connections stay, and new
  // registrations still work.
  adapters_[0].address = 0;
  Start();
  CTcpSocket controller = Register(1, 1);
  EXPECT_EQ(0, server_->Net_Close());
  EXPECT_EQ(0u, LineCount("TCP server is closed!\r\n"));
  int32_t count = 0;
  server_->Net_GetClientCount(&count);
  EXPECT_EQ(1, count);
  CTcpSocket another = Register(2, 2);
  // The address the external DHCP launcher sets makes Close effective.
  server_->SetAdapterAddress(Ip("192.168.0.1"));
  server_->Net_Close();
  EXPECT_TRUE(SeesClose(controller));
  EXPECT_TRUE(SeesClose(another));
}

TEST_F(LanTCPServerTest, BindFailureLeavesTheServerWithoutListener) {
  CTcpSocket taken;
  ASSERT_EQ(SOCK_OK, taken.Create());
  // Port 0 takes a free port. Listening on it makes the server's own bind to that port fail.
  ASSERT_EQ(SOCK_OK, taken.Bind(Ipv4Endpoint{0, 0}));
  ASSERT_EQ(SOCK_OK, taken.Listen(1));
  Ipv4Endpoint local;
  ASSERT_EQ(SOCK_OK, taken.LocalEndpoint(&local));

  // Net_Init still returns 0 after the bind fails; only the printed line reports it.
  EXPECT_EQ(0, server_->Net_Init(local.port));
  EXPECT_EQ(1u, LineCount("CLanTCPServer::Net_Open()--Socket bind failed!\r\n"));
  // The socket of the failed attempt remains, so opening again does nothing.
  EXPECT_EQ(0, server_->Net_Open());
  EXPECT_EQ(0u, LineCount("TCP server is running\r\n"));
}

TEST_F(LanTCPServerTest, PortComesFromTheEnvironment) {
  const struct {
    const char* value;
    uint16_t port;
  } cases[] = {{nullptr, 15200}, {"15300", 15300}, {"", 15200}, {"abc", 15200}, {"70000", 15200}, {"0", 0}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv(CLanTCPServer::kPortVariable, c.value, 1);
    } else {
      unsetenv(CLanTCPServer::kPortVariable);
    }
    EXPECT_EQ(c.port, CLanTCPServer::ConfiguredPort()) << (c.value ? c.value : "(unset)");
  }
  unsetenv(CLanTCPServer::kPortVariable);
}

}  // namespace
}  // namespace tevo
