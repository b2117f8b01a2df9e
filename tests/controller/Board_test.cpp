// The controller command set against the controller simulator over LAN
// (loopback): request payloads, results, reply parsing, DNC start and stop,
// and the link queries.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/controller/Board.h"
#include "server/controller/LinkFrame.h"
#include "sim/ControllerSim.h"
#include "tests/support/LinkRig.h"

namespace tevo {
namespace {

using sim::CControllerSim;
using sim::Fault;
using Bytes = std::vector<uint8_t>;

// Four little-endian bytes of v.
Bytes Le(uint32_t v) {
  // All payloads below are built from this: Le(0x01020304) is {4, 3, 2, 1}.
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Raw characters with no terminator. Callers append {0x00} where the request carries one.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in order: Cat({{0x01}, Le(1)}) is {1, 1, 0, 0, 0}.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

CLanTCPServer::Hooks TestHooks() { return rig::QuietLoopbackHooks(); }

// USB discovery that reports a number of controllers and opens none.
class CCountedUsb final : public IUsbControllers {
 public:
  explicit CCountedUsb(int32_t count) : count_(count) {}
  // Opening always fails, so only the reported count can change what the board sees.
  int OpenUsbController(uint32_t, uint32_t) override { return -1; }
  int Usb_GetClientCount(int32_t* count) override {
    *count = count_;
    return 1;
  }
  int Usb_GetClientByIndex(int32_t, uint32_t*, int32_t*) override { return 1; }
  // Reports the same count as Usb_GetClientCount but returns 0 rather than 1.
  int Usb_ListClients(int32_t* count, uint32_t*, int) override {
    *count = count_;
    return 0;
  }
  void ClosePort() override {}

 private:
  int32_t count_;
};

// One operation of the command set and the request payload it must send.
struct OpCase {
  const char* name;
  std::function<int32_t(CBoard&)> call;
  Bytes payload;
};

// Each payload begins with the operation byte, which the refusal step in the test uses to name the
// op to refuse.
std::vector<OpCase> SendingOperations() {
  // 64 characters is accepted. ArgumentsOutOfRangeSendNothing shows that 65 is refused without
  // sending.
  const std::string name64(64, 'n');
  // Static, so the buffer outlives the returned lambdas, which capture nothing.
  static uint8_t readOut[16];
  return {
      {"StartWorkPlain", [](CBoard& b) { return b.HMI_StartWork(1); }, Cat({{0x01}, Le(1)})},
      {"Stop", [](CBoard& b) { return b.HMI_Stop(); }, {0x02}},
      {"PauseWork", [](CBoard& b) { return b.HMI_PauseWork(); }, {0x04}},
      {"ResumeWork", [](CBoard& b) { return b.HMI_ResumeWork(); }, {0x05}},
      {"DatumAll", [](CBoard& b) { return b.HMI_DatumAll(); }, {0x08}},
      {"Datum", [](CBoard& b) { return b.HMI_Datum(2); }, Cat({{0x09}, Le(2)})},
      {"JogNegative", [](CBoard& b) { return b.HMI_Jog(1, -99999.0f); },
       Cat({{0x0A}, Le(1), {0x80, 0x4F, 0xC3, 0xC7}})},
      // A NaN with a payload: the four bytes go out exactly as given.
      {"JogBitsUnchanged", [](CBoard& b) { return b.HMI_Jog(0, std::bit_cast<float>(0xFFC0ABCDu)); },
       Cat({{0x0A}, Le(0), Le(0xFFC0ABCD)})},
      {"FastLine4",
       [](CBoard& b) { return b.HMI_FastLine4({1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 5.0f, -6.0f}); },
       Cat({{0x0E}, Le(0x3F800000), Le(0x40000000), Le(0x40400000), Le(0x40800000), Le(0), Le(0),
            Le(0x40A00000), Le(0xC0C00000)})},
      {"SetLaserMode", [](CBoard& b) { return b.HMI_SetLaserMode(2, 1); }, Cat({{0x17}, Le(2), Le(1)})},
      {"SetLogicPoint", [](CBoard& b) { return b.HMI_SetLogicPoint(); }, {0x19}},
      {"CancelLogicPoint", [](CBoard& b) { return b.HMI_CancelLogicPoint(); }, {0x1A}},
      {"KeyboardSource", [](CBoard& b) { return b.SetKeyBoardCmdExcuteSrc(0x01020304); },
       Cat({{0x20}, Le(0x01020304)})},
      {"ClearAlarm", [](CBoard& b) { return b.ClearMachineAlm(0xFFFFFFFF); }, Cat({{0x22}, Le(0xFFFFFFFF)})},
      {"ClientLogicIdLowByte", [](CBoard& b) { return b.SetClientLogicID(0x1234); }, {0xEA, 0x34}},
      {"OutputOn1", [](CBoard& b) { return b.SetOutputStatus_Bit(3, 1); }, Cat({{0xEC}, Le(3), {1}})},
      {"OutputOn127", [](CBoard& b) { return b.SetOutputStatus_Bit(3, 127); }, Cat({{0xEC}, Le(3), {1}})},
      {"OutputOff0", [](CBoard& b) { return b.SetOutputStatus_Bit(3, 0); }, Cat({{0xEC}, Le(3), {0}})},
      {"OutputOff128", [](CBoard& b) { return b.SetOutputStatus_Bit(3, 128); }, Cat({{0xEC}, Le(3), {0}})},
      {"OutputOff200", [](CBoard& b) { return b.SetOutputStatus_Bit(3, 200); }, Cat({{0xEC}, Le(3), {0}})},
      {"SetSystemParam", [](CBoard& b) { return b.SetSystemParam(8000.0f, "fMaxFeedSpeed"); },
       Cat({{0x1D, 0x00, 0x00, 0xFA, 0x45}, Text("fMaxFeedSpeed"), {0x00}})},
      {"SetSystemParam64", [name64](CBoard& b) { return b.SetSystemParam(1.0f, name64.c_str()); },
       Cat({{0x1D}, Le(0x3F800000), Text(name64), {0x00}})},
      {"SetSystemParamEmptyName", [](CBoard& b) { return b.SetSystemParam(0.0f, ""); },
       Cat({{0x1D}, Le(0), {0x00}})},
      {"GetSystemParam", [](CBoard& b) { return b.GetSystemParam("fMaxAccelSpeed", nullptr); },
       Cat({{0x1F}, Text("fMaxAccelSpeed"), {0x00}})},
      {"GetSystemParam64", [name64](CBoard& b) { return b.GetSystemParam(name64.c_str(), nullptr); },
       Cat({{0x1F}, Text(name64), {0x00}})},
      {"GetAllOfErrorCode", [](CBoard& b) { return b.GetAllOfErrorCode(nullptr); }, {0x23}},
      {"GetBoardVersion", [](CBoard& b) { return b.GetBoardVersion(nullptr, nullptr); }, {0xEF}},
      {"GradualDAExample", [](CBoard& b) { return b.HMI_GradualDA(1, 2000, 5000, 100); },
       {0x27, 0x01, 0xD0, 0x07, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00}},
      {"GradualDALimits", [](CBoard& b) { return b.HMI_GradualDA(2, 0, 10000, -1); },
       Cat({{0x27, 0x02}, Le(0), Le(10000), Le(0xFFFFFFFF), {0x00}})},
      {"QueryStatus", [](CBoard& b) { return b.QueryStatus(nullptr, 0); }, {0x0B, 0, 0, 0, 0}},
      {"PrepareStreamWork", [](CBoard& b) { return b.PrepareStreamWork(); }, {0x25}},
      {"SendData",
       [](CBoard& b) {
         // Send_Data puts the bytes on the wire exactly as given, operation byte included, so the
         // expected payload equals raw.
         const uint8_t raw[4] = {0x28, 1, 2, 3};
         return b.Send_Data(4, raw);
       },
       {0x28, 1, 2, 3}},
      {"ReadData",
       [](CBoard& b) {
         // Only these two request bytes are expected on the wire. The reply lands in readOut.
         const uint8_t raw[2] = {0x26, 9};
         return b.Read_Data(2, raw, readOut, sizeof readOut);
       },
       {0x26, 9}},
  };
}

// A board attached to a link frame whose LAN link is open to one simulated
// controller.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_.Lan().SetHooks(TestHooks());
    // The test expects 0 from Net_Init here, unlike the board calls, where 1 means success.
    ASSERT_EQ(channel_.Lan().Net_Init(0), 0);
    // The simulator connects to whichever port the LAN server reports.
    ASSERT_TRUE(sim_.StartLan("127.0.0.1", channel_.Lan().Port())) << sim_.LastError();
    // Registered once the server has read the identification.
    for (int i = 0; i < 500 && ClientCount() != 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // After polling up to 500 × 5 ms = 2.5 s, exactly one client must be registered.
    ASSERT_EQ(ClientCount(), 1);
    // Opens the link to kTarget, the id the simulator was built with; 1 means success.
    ASSERT_EQ(channel_.Open(kTarget), 1);
    // Attached after the open, so every test starts with a board on a live link.
    board_.Attach(&frame_);
  }

  int32_t ClientCount() {
    int32_t count = 0;
    // The result is ignored; count stays 0 if nothing is written.
    channel_.Lan().Net_GetClientCount(&count);
    return count;
  }

  // A file with `content`, removed at the end of the test.
  std::filesystem::path MakeFile(const std::string& content) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Unique across test programs that run at the same time.
    const std::string name = std::string("board_") + info->name() + "_" + std::to_string(std::random_device{}()) + ".wkf";
    file_ = std::filesystem::path(::testing::TempDir()) / name;
    std::ofstream(file_, std::ios::binary) << content;
    return file_;
  }

  void TearDown() override {
    // Removes the file named by file_, if MakeFile was called in this test.
    if (!file_.empty()) std::filesystem::remove(file_);
  }

  static constexpr uint32_t kSerial = 0xA1B2C3D4;
  static constexpr uint32_t kTarget = 7;
  CLinkChannel channel_;
  CStatusBlock status_;
  // Declared after channel_ and status_, so both exist when the frame is built from them.
  CLinkFrame frame_{channel_, status_};
  CBoard board_;
  // The simulator reports kSerial and the id kTarget, which LinkTypeTargetAndClients reads back
  // through GetClientInfo.
  CControllerSim sim_{CControllerSim::Options{kSerial, int8_t(kTarget), 0, false}};
  std::filesystem::path file_;
};

TEST_F(BoardTest, EveryOperationSendsItsPayloadAndMapsTheResult) {
  // A link frame with no link open, and a board with nothing attached.
  CLinkChannel idleChannel;
  CStatusBlock idleStatus;
  CLinkFrame idleFrame(idleChannel, idleStatus);
  // Two boards for the error paths: unlinked has a frame with no open link and must give -4,
  // unattached has no frame and must give -2.
  CBoard unlinked;
  unlinked.Attach(&idleFrame);
  CBoard unattached;

  for (const auto& op : SendingOperations()) {
    SCOPED_TRACE(op.name);
    // Drains requests from the previous operation, so sent holds only this call's.
    sim_.TakeRequests();
    EXPECT_EQ(op.call(board_), 1);
    auto sent = sim_.TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frameClass, CLinkFrame::kClassGeneral);
    EXPECT_EQ(sent[0].payload, op.payload);

    // The controller refuses: -1 (the request is still sent).
    sim_.RefuseOp(op.payload[0], 5);
    // Refusal is switched on for the op's first byte and, after the call, off again with 0. The
    // board maps a refusal to -1.
    EXPECT_EQ(op.call(board_), -1);
    sim_.RefuseOp(op.payload[0], 0);
    // The refused request still reached the simulator.
    EXPECT_EQ(sim_.TakeRequests().size(), 1u);

    EXPECT_EQ(op.call(unlinked), -4);
    EXPECT_EQ(op.call(unattached), -2);
  }
  // Every request was taken inside the loop, so neither idle board sent anything.
  EXPECT_TRUE(sim_.Requests().empty());
}

// Each case must return -2 before anything goes on the wire.
TEST_F(BoardTest, ArgumentsOutOfRangeSendNothing) {
  const std::string name65(65, 'n');
  // A path under the test temp directory that no test creates.
  const std::string missing = (std::filesystem::path(::testing::TempDir()) / "board_no_such_file.wkf").string();
  const std::vector<std::pair<const char*, std::function<int32_t(CBoard&)>>> cases = {
      {"SetSystemParam65", [&](CBoard& b) { return b.SetSystemParam(1.0f, name65.c_str()); }},
      {"SetSystemParamNull", [](CBoard& b) { return b.SetSystemParam(1.0f, nullptr); }},
      {"GetSystemParam65", [&](CBoard& b) { return b.GetSystemParam(name65.c_str(), nullptr); }},
      {"GradualChannel0", [](CBoard& b) { return b.HMI_GradualDA(0, 1, 1, 0); }},
      {"GradualChannel3", [](CBoard& b) { return b.HMI_GradualDA(3, 1, 1, 0); }},
      {"GradualChannelNegative", [](CBoard& b) { return b.HMI_GradualDA(-1, 1, 1, 0); }},
      {"GradualStart10001", [](CBoard& b) { return b.HMI_GradualDA(1, 10001, 1, 0); }},
      {"GradualStartNegative", [](CBoard& b) { return b.HMI_GradualDA(1, -1, 1, 0); }},
      {"GradualEnd10001", [](CBoard& b) { return b.HMI_GradualDA(2, 1, 10001, 0); }},
      {"GradualEndNegative", [](CBoard& b) { return b.HMI_GradualDA(2, 1, -1, 0); }},
      {"DncWorkWithoutFile", [](CBoard& b) { return b.HMI_StartWork(4); }},
      {"WorkWhileDownloadWithoutFile", [](CBoard& b) { return b.HMI_StartWork(6); }},
      {"DncWorkFileMissing",
       [&](CBoard& b) {
         // A DNC start with a path that does not exist is refused in the same way as one with no
         // path.
         b.SetDncPath(missing);
         return b.HMI_StartWork(4);
       }},
      {"SendDataNullBytes", [](CBoard& b) { return b.Send_Data(3, nullptr); }},
      {"ReadDataNullBytes", [](CBoard& b) { return b.Read_Data(3, nullptr, nullptr, 0); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(board_), -2);
  }
  // None of the refused starts left DNC state behind.
  EXPECT_EQ(board_.IsDncActive(), 0);
  EXPECT_EQ(board_.DncState(), CBoard::kDncIdle);
  // Requests go out in order: if any case had sent one, it would be recorded
  // before this one.
  ASSERT_EQ(board_.HMI_PauseWork(), 1);
  // Exactly one request, PauseWork's 0x04, proves the cases before it sent nothing.
  const auto sent = sim_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, Bytes{0x04});
}

TEST_F(BoardTest, GetSystemParamReadsTheValueBits) {
  uint32_t value = 0;
  // 31 is the GetSystemParam op byte (0x1F). The reply's four bytes are copied as raw bits, not
  // converted.
  sim_.SetReplyPayload(31, Le(0x469C4000));  // 20000.0f
  ASSERT_EQ(board_.GetSystemParam("fMaxAccelSpeed", &value), 1);
  EXPECT_EQ(value, 0x469C4000u);

  // A reply too short to carry the value gives 0, not stale bytes.
  value = 0xDEAD;
  sim_.SetReplyPayload(31, {0x01, 0x02});
  ASSERT_EQ(board_.GetSystemParam("fMaxAccelSpeed", &value), 1);
  EXPECT_EQ(value, 0u);

  // Refused: the out value stays as it was.
  value = 0xDEAD;
  sim_.RefuseOp(31, 1);
  EXPECT_EQ(board_.GetSystemParam("fMaxAccelSpeed", &value), -1);
  // The refusal left value at the marker 0xDEAD.
  EXPECT_EQ(value, 0xDEADu);
}

TEST_F(BoardTest, GetAllOfErrorCodeTakesTwentyWordsFromOffsetFour) {
  Bytes reply = Le(0xEEEEEEEE);  // the word before the codes is not one of them
  for (uint32_t i = 0; i < 20; ++i) {
    // Distinct codes with high bits set: for i = 17, 0x10000000 × 1 + 18 gives 0x10000012.
    const Bytes code = Le(0x10000000u * (i % 16) + i + 1);
    reply.insert(reply.end(), code.begin(), code.end());
  }
  reply.push_back(0x77);  // beyond offset 83: not taken
  sim_.SetReplyPayload(35, reply);
  // One slot beyond kErrorCodeCount, prefilled with a marker, catches a write past the twentieth
  // code.
  std::array<uint32_t, CBoard::kErrorCodeCount + 1> codes;
  codes.fill(0x5A5A5A5A);
  ASSERT_EQ(board_.GetAllOfErrorCode(codes.data()), 1);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(codes[i], 0x10000000u * (i % 16) + i + 1) << i;
  EXPECT_EQ(codes[20], 0x5A5A5A5Au);

  // A reply with two codes: the others read 0.
  sim_.SetReplyPayload(35, Cat({Le(0), Le(41), Le(42)}));
  ASSERT_EQ(board_.GetAllOfErrorCode(codes.data()), 1);
  EXPECT_EQ(codes[0], 41u);
  EXPECT_EQ(codes[1], 42u);
  for (size_t i = 2; i < 20; ++i) EXPECT_EQ(codes[i], 0u) << i;

  // Refused: untouched.
  codes.fill(0x5A5A5A5A);
  sim_.RefuseOp(35, 2);
  // 35 is the GetAllOfErrorCode op (0x23). A refusal gives -1 and leaves the array as it was.
  EXPECT_EQ(board_.GetAllOfErrorCode(codes.data()), -1);
  EXPECT_EQ(codes[0], 0x5A5A5A5Au);
}

TEST_F(BoardTest, GetBoardVersionZeroesItsOutsFirst) {
  // The first word is skipped, so a and b come from offsets 4 and 8.
  sim_.SetReplyPayload(239, Cat({Le(0xFFFFFFFF), Le(0x01020304), Le(0x20240517)}));
  uint32_t a = 0;
  uint32_t b = 0;
  ASSERT_EQ(board_.GetBoardVersion(&a, &b), 1);
  EXPECT_EQ(a, 0x01020304u);
  EXPECT_EQ(b, 0x20240517u);

  sim_.RefuseOp(239, 1);
  EXPECT_EQ(board_.GetBoardVersion(&a, &b), -1);
  // The outs were zeroed before the request, so a refusal leaves 0 rather than the old values.
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);

  a = b = 9;
  CBoard unattached;
  // With no frame the call fails with -2 and still zeroes 9 to 0 in both outs.
  EXPECT_EQ(unattached.GetBoardVersion(&a, &b), -2);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
}

TEST_F(BoardTest, QueryStatusCopiesNMinusFourBytesWithinBounds) {
  // The built-in answer: N = 104, then the 100 status bytes.
  std::vector<uint8_t> record(100);
  for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i + 1);
  sim_.SetStatusBytes(record);
  // 120 bytes prefilled with 0xEE, so out[100] shows nothing beyond the 100 status bytes is
  // written.
  std::vector<uint8_t> out(120, 0xEE);
  ASSERT_EQ(board_.QueryStatus(out.data(), out.size()), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), record);
  EXPECT_EQ(out[100], 0xEE);

  struct Case {
    const char* name;
    Bytes reply;
    size_t capacity;
    size_t copied;  // bytes expected from reply offset 4
  };
  const Bytes body = {1, 2, 3, 4, 5, 6, 7, 8};
  // Copied = min(N − 4, bytes after N, capacity), with 0 when N < 4. For example, NWithinReply
  // gives 9 − 4 = 5, NBeyondTheReply caps 596 to the 8 body bytes, OutSmallerThanN caps 8 to 3,
  // and a 2-byte reply cannot hold N, so nothing is copied.
  const std::vector<Case> cases = {
      {"NWithinReply", Cat({Le(4 + 5), body}), 16, 5},
      {"NIsTheReplyLength", Cat({Le(12), body}), 16, 8},
      {"NBeyondTheReply", Cat({Le(600), body}), 16, 8},
      {"NBelowFour", Cat({Le(2), body}), 16, 0},
      {"NHuge", Cat({Le(0xFFFFFFFF), body}), 16, 8},
      {"OutSmallerThanN", Cat({Le(12), body}), 3, 3},
      {"ReplyTooShortForN", {0x09, 0x00}, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 11 is the QueryStatus op (0x0B).
    sim_.SetReplyPayload(11, c.reply);
    std::vector<uint8_t> got(16, 0xEE);
    // The result is 1 even when no byte is copied.
    ASSERT_EQ(board_.QueryStatus(got.data(), c.capacity), 1);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i < c.copied ? body[i] : 0xEE) << i;
  }

  // A null out only runs the request (the worker's poll).
  EXPECT_EQ(board_.QueryStatus(nullptr, 0), 1);
}

TEST_F(BoardTest, ReadDataCopiesTheCountedBytesWithinBounds) {
  struct Case {
    const char* name;
    uint32_t count;
    size_t carried;  // data bytes behind the count in the reply
    size_t capacity;
    size_t copied;
  };
  // Copied = min(count, carried, capacity): CountBeyondReply takes 20 of 500, and CountBeyondOut
  // takes 16 of 30.
  const std::vector<Case> cases = {
      {"CountWithinReply", 10, 20, 64, 10},
      {"CountBeyondReply", 500, 20, 64, 20},
      {"CountBeyondOut", 30, 40, 16, 16},
      {"CountZero", 0, 20, 64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes reply = Le(c.count);
    for (size_t i = 0; i < c.carried; ++i) reply.push_back(uint8_t(0x40 + i));
    sim_.SetReplyPayload(0x26, reply);
    std::vector<uint8_t> out(64, 0xEE);
    // The marker 99 shows that Read_Data always writes copied.
    size_t copied = 99;
    const uint8_t request[3] = {0x26, 1, 2};
    ASSERT_EQ(board_.Read_Data(3, request, out.data(), c.capacity, &copied), 1);
    EXPECT_EQ(copied, c.copied);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < c.copied ? uint8_t(0x40 + i) : 0xEE) << i;
  }

  // The request and the answer may share one buffer, as in the worker's slot.
  sim_.SetReplyPayload(0x26, Cat({Le(3), {0xA1, 0xA2, 0xA3}}));
  // The request length 8 covers the seven 7s. The reply's three bytes overwrite shared[0..2], and
  // shared[3] keeps its 7.
  std::array<uint8_t, 8> shared = {0x26, 7, 7, 7, 7, 7, 7, 7};
  size_t copied = 0;
  ASSERT_EQ(board_.Read_Data(8, shared.data(), shared.data(), shared.size(), &copied), 1);
  EXPECT_EQ(copied, 3u);
  EXPECT_EQ(shared[0], 0xA1);
  EXPECT_EQ(shared[2], 0xA3);
  EXPECT_EQ(shared[3], 7);
  // The whole request went out before the answer overwrote the buffer.
  EXPECT_EQ(sim_.Requests().back().payload, Bytes({0x26, 7, 7, 7, 7, 7, 7, 7}));

  // Refused: nothing copied.
  sim_.RefuseOp(0x26, 3);
  shared.fill(1);
  shared[0] = 0x26;
  // A refusal sets copied to 0 and leaves shared's 1s after the operation byte.
  EXPECT_EQ(board_.Read_Data(1, shared.data(), shared.data(), shared.size(), &copied), -1);
  EXPECT_EQ(copied, 0u);
  EXPECT_EQ(shared[1], 1);
}

TEST_F(BoardTest, StartWorkWithAPreparedFileStartsTheDncWork) {
  board_.SetDncPath(MakeFile("G01 X1\n"));
  // A nonzero counter shows that a successful start resets it to 0.
  board_.SetDncNotReadyCounter(7);

  // Refused: the DNC work does not start.
  sim_.RefuseOp(1, 4);
  EXPECT_EQ(board_.HMI_StartWork(4), -1);
  EXPECT_EQ(board_.IsDncActive(), 0);
  EXPECT_EQ(board_.DncState(), CBoard::kDncIdle);
  sim_.RefuseOp(1, 0);

  // Mode 4 with a readable file sets DNC active and the state to kDncOpen.
  ASSERT_EQ(board_.HMI_StartWork(4), 1);
  EXPECT_EQ(sim_.Requests().back().payload, Cat({{0x01}, Le(4)}));
  EXPECT_EQ(board_.IsDncActive(), 1);
  EXPECT_EQ(board_.DncState(), CBoard::kDncOpen);
  EXPECT_EQ(board_.DncNotReadyCounter(), 0);
  EXPECT_EQ(board_.DncPath(), file_);  // kept for the streaming to read

  // Work while downloading (mode 5 and 6) is a DNC work too.
  board_.EndDncWork();
  // The path is set again before mode 6 so the second start has a file to use.
  board_.SetDncPath(file_);
  ASSERT_EQ(board_.HMI_StartWork(6), 1);
  EXPECT_EQ(board_.IsDncActive(), 1);
  EXPECT_EQ(board_.DncState(), CBoard::kDncOpen);
}

TEST_F(BoardTest, StopEndsTheDncWorkWhateverTheAnswer) {
  // Puts the board mid-stream: an 8-byte buffer with 7 bytes loaded, offset 3 and state kDncSend.
  const auto startStreaming = [this] {
    board_.SetDncPath(MakeFile("G00 X0\n"));
    ASSERT_EQ(board_.HMI_StartWork(4), 1);
    ASSERT_TRUE(board_.AllocateDncBuffer(8));
    board_.SetDncLength(7);
    board_.SetDncOffset(3);
    board_.SetDncState(CBoard::kDncSend);
  };
  // The full ended state: not active, idle, no path, no buffer, and length 0.
  const auto expectEnded = [this] {
    EXPECT_EQ(board_.IsDncActive(), 0);
    EXPECT_EQ(board_.DncState(), CBoard::kDncIdle);
    EXPECT_TRUE(board_.DncPath().empty());
    EXPECT_EQ(board_.DncBuffer(), nullptr);
    EXPECT_EQ(board_.DncBufferSize(), 0u);
    EXPECT_EQ(board_.DncLength(), 0);
  };

  startStreaming();
  EXPECT_EQ(board_.HMI_Stop(), 1);
  expectEnded();

  startStreaming();
  // 2 is the Stop op. A refused stop returns -1 and must still end the work.
  sim_.RefuseOp(2, 1);
  EXPECT_EQ(board_.HMI_Stop(), -1);
  expectEnded();
  sim_.RefuseOp(2, 0);

  // No answer at all: the link times out, and the work still ends.
  startStreaming();
  sim_.SetFault(Fault::kNoAnswer, 0, 1);
  // With no answer the link times out, and the board returns -4.
  EXPECT_EQ(board_.HMI_Stop(), -4);
  expectEnded();
  // The stop request itself was still sent.
  EXPECT_EQ(sim_.Requests().back().payload, Bytes{0x02});
}

TEST_F(BoardTest, CommTypeMaskCountsLanAndUsbWhateverTheLinkType) {
  uint32_t mask = 0xFF;
  EXPECT_EQ(board_.GetCurCanUseCommType(&mask), 1);
  // Mask bits as this test shows them: 1 with the LAN link alone, 3 once USB discovery reports
  // controllers.
  EXPECT_EQ(mask, 1u);
  // The current link type does not change the answer, and nothing is sent.
  ASSERT_EQ(board_.SetLinkType(LINK_USB), 1);
  mask = 0xFF;
  EXPECT_EQ(board_.GetCurCanUseCommType(&mask), 1);
  EXPECT_EQ(mask, 1u);

  // Reports two USB controllers without opening any.
  channel_.SetUsbControllers(std::make_unique<CCountedUsb>(2));
  EXPECT_EQ(board_.GetCurCanUseCommType(&mask), 1);
  EXPECT_EQ(mask, 3u);
  EXPECT_TRUE(sim_.Requests().empty());

  CBoard unattached;
  mask = 0xFF;
  EXPECT_EQ(unattached.GetCurCanUseCommType(&mask), -2);
  // A board without a frame returns -2 and leaves the mask untouched.
  EXPECT_EQ(mask, 0xFFu);
}

TEST_F(BoardTest, LinkTypeTargetAndClients) {
  // A fresh board defaults to target 1 and LAN. Every link call on it returns -2 without touching
  // its outs, so count stays 5.
  CBoard fresh;
  EXPECT_EQ(fresh.LinkTarget(), 1u);
  EXPECT_EQ(fresh.LinkType(), LINK_LAN);
  EXPECT_EQ(fresh.IsDncActive(), 0);
  EXPECT_EQ(fresh.Frame(), nullptr);
  EXPECT_EQ(fresh.SetLinkType(LINK_USB), -2);
  EXPECT_EQ(fresh.OpenTarget(kTarget), -2);
  int32_t count = 5;
  EXPECT_EQ(fresh.GetClientNum(&count), -2);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(fresh.GetClientInfo(1, nullptr, nullptr), -2);

  // A null frame does not replace the attached one.
  board_.Attach(nullptr);
  EXPECT_EQ(board_.Frame(), &frame_);

  ASSERT_EQ(board_.GetClientNum(&count), 1);
  EXPECT_EQ(count, 1);
  uint32_t serial = 0;
  int32_t id = 0;
  ASSERT_EQ(board_.GetClientInfo(1, &serial, &id), 1);
  EXPECT_EQ(serial, kSerial);
  EXPECT_EQ(id, int32_t(kTarget));

  // OpenTarget keeps the target even when the open fails.
  EXPECT_NE(board_.OpenTarget(42), 1);
  EXPECT_EQ(board_.LinkTarget(), 42u);
  // The failed open to 42 leaves the channel in kErrNoLink.
  EXPECT_EQ(channel_.State(), kErrNoLink);
  EXPECT_EQ(board_.OpenTarget(kTarget), 1);
  EXPECT_EQ(board_.LinkTarget(), kTarget);
  // Reopening kTarget updates both the board's target and the channel's.
  EXPECT_EQ(channel_.Target(), kTarget);

  // Changing the type keeps the open link as it is.
  ASSERT_EQ(board_.SetLinkType(LINK_USB), 1);
  EXPECT_EQ(board_.LinkType(), LINK_USB);
  EXPECT_EQ(channel_.Type(), LINK_USB);
  EXPECT_EQ(channel_.State(), 0u);
  ASSERT_EQ(board_.SetLinkType(LINK_LAN), 1);
  // The LAN link opened in SetUp still carries requests after the type is switched back.
  EXPECT_EQ(board_.HMI_PauseWork(), 1);
}

}  // namespace
}  // namespace tevo
