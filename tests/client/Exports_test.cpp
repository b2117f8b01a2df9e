// Every export against the fake server: the request code and bytes it sends,
// its result and out-parameters for an OK reply and for a refusal, and the
// argument checks that refuse before anything is sent.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "Version.h"
#include "client/ProcessState.h"
#include "include/VRC734.h"
#include "server/service/MessageFormat.h"
#include "tests/client/ClientFixture.h"

namespace tevo::client::testing {
namespace {

// Sentinel for int out-parameters, chosen so that a written 0 can be told apart from no write at
// all.
constexpr int kUntouched = -99;
// Fill byte for Outs::buf; any byte that still holds it was not written by the export under test.
constexpr uint8_t kUntouchedByte = 0xC5;

// Little-endian payload builder for expected requests and replies.
struct B {
  Bytes bytes;
  B& u8(uint8_t v) { bytes.push_back(v); return *this; }
  // Writes the low byte first, so u32(0x01020304) appends 04 03 02 01, the order the server sees
  // on the wire.
  B& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // Copies the float's bit pattern into an integer and appends it like any u32, so f32(1.5f)
  // matches the four bytes the client sends.
  B& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  // Appends the characters and then a terminating zero, so a 10-character name such as
  // "PART01.WKF" takes 11 bytes.
  B& text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return *this;
  }
  B& fill(size_t n, uint8_t v) { bytes.insert(bytes.end(), n, v); return *this; }
  // The implicit conversion lets a chain like B().u32(3) stand directly where a Bytes field or
  // argument is expected.
  operator Bytes() const { return bytes; }
};

// Out-parameters the calls write to; reset to "untouched" before each call.
struct Outs {
  int a, b, c;
  uint8_t buf[128];
  // Must run before every call, because the same Outs is reused for the OK pass and the Fail pass
  // of every case.
  void Reset() {
    a = b = c = kUntouched;
    std::memset(buf, kUntouchedByte, sizeof buf);
  }
  bool BufUntouched() const {
    for (uint8_t v : buf)
      if (v != kUntouchedByte) return false;
    return true;
  }
};

// One row per export. A null checkOk or checkFail means Untouched is expected instead, and
// failResult is what a REPLY_FAIL must map to.
struct ExportCase {
  const char* name;
  std::function<int(Outs&)> call;
  uint32_t code;
  Bytes request;
  Bytes okPayload;                             // payload of the REPLY_OK
  std::function<void(const Outs&)> checkOk = nullptr;    // out-parameters after the OK reply
  std::function<void(const Outs&)> checkFail = nullptr;  // after REPLY_FAIL; default: nothing written
  int failResult = -1;
};

// The default expectation: no int out-parameter and no byte of buf was written.
void Untouched(const Outs& o) {
  EXPECT_EQ(o.a, kUntouched);
  EXPECT_EQ(o.b, kUntouched);
  EXPECT_EQ(o.c, kUntouched);
  EXPECT_TRUE(o.BufUntouched());
}

// Sixteen characters, so text(kPath) adds 17 bytes to a request.
const std::string kPath = "C:/work/part.wkf";

// The lambdas that use local payloads capture them by value, because these locals end when Cases
// returns.
std::vector<ExportCase> Cases() {
  // "PART01.WKF" plus its zero is 11 bytes, followed by a 4-byte size, which gives the 15 bytes
  // Open_File is expected to copy.
  Bytes fileInfo = B().text("PART01.WKF").u32(4096);  // 11 + 4 bytes
  Bytes errors = B().fill(80, 0x3C);
  Bytes raw800 = B().fill(800, 0x77);
  // Some rows show argument reshaping. Axis numbers go out one lower (1 becomes 0). A laser mode
  // of 7 goes out as 1 and -5 as 0. Output bit value 5 is sent as the byte 1. FastLine4 puts two
  // zero floats between its fourth and fifth values. SetSystemParam sends the value before the
  // name. StartWorkWhileDownload sends its number before the path.
  return {
      {"GetCurCanUseCommType", [](Outs& o) { return GetCurCanUseCommType(&o.a); },
       msg::CMD_GET_CUR_CAN_USE_COMM_TYPE, {}, B().u32(3),
       [](const Outs& o) { EXPECT_EQ(o.a, 3); }, [](const Outs& o) { EXPECT_EQ(o.a, 0); }},
      {"SetLinkType", [](Outs&) { return SetLinkType(1); }, msg::CMD_SET_LINK_TYPE, B().u8(1), {}},
      {"GetClientNum", [](Outs& o) { return GetClientNum(&o.a); }, msg::CMD_GET_CLIENT_NUM, {},
       B().u32(2), [](const Outs& o) { EXPECT_EQ(o.a, 2); }, [](const Outs& o) { EXPECT_EQ(o.a, 0); }},
      {"GetClientInfo", [](Outs& o) { return GetClientInfo(3, &o.a, &o.b); }, msg::CMD_GET_CLIENT_INFO,
       B().u32(3), B().u32(0xCAFE0001).u32(0xFE),
       [](const Outs& o) {
         // The reply carries 0xCAFE0001 and then 0xFE in byte 4. The first out-parameter receives
         // that byte as a signed value, -2, and the second receives the leading u32.
         EXPECT_EQ(o.a, -2) << "byte 4 sign-extended";
         EXPECT_EQ(static_cast<uint32_t>(o.b), 0xCAFE0001u);
       }},
      {"OpenLink", [](Outs&) { return OpenLink(-1, 9); }, msg::CMD_OPEN_LINK, B().u32(0xFFFFFFFF).u32(9), {}},
      {"CloseLink", [](Outs&) { return CloseLink(4); }, msg::CMD_CLOSE_LINK, B().u32(4), {}},
      {"GetBoardVersion", [](Outs& o) { return GetBoardVersion(&o.a, &o.b); }, msg::CMD_GET_BOARD_VERSION,
       {}, B().u32(0x01020304).u32(77),
       [](const Outs& o) {
         EXPECT_EQ(o.a, 0x01020304);
         EXPECT_EQ(o.b, 77);
       }},
      {"GetServerVersion", [](Outs& o) { return GetServerVersion(&o.a, &o.b); },
       msg::CMD_GET_SERVER_VERSION, {}, B().u32(0x01000203),
       [](const Outs& o) {
         // The library version is filled in locally, so it appears both after the OK reply and
         // after the refusal.
         EXPECT_EQ(static_cast<uint32_t>(o.a), TEVO_VERSION_PACKED);
         EXPECT_EQ(o.b, 0x01000203);
       },
       [](const Outs& o) {
         EXPECT_EQ(static_cast<uint32_t>(o.a), TEVO_VERSION_PACKED);
         // Only the server's part depends on the reply, so a refusal leaves it unwritten.
         EXPECT_EQ(o.b, kUntouched);
       }},
      {"SetClientLogicID", [](Outs&) { return SetClientLogicID(0x1234); }, msg::CMD_SET_CLIENT_LOGIC_ID,
       B().u32(0x1234), {}},
      {"Send_Data", [](Outs&) { return Send_Data(3, "\x01\x02\x03"); }, msg::CMD_SEND_DATA,
       B().u8(1).u8(2).u8(3), {}},
      {"Read_Data", [](Outs& o) { return Read_Data(2, "\x10\x20", 100, o.buf); }, msg::CMD_READ_DATA,
       B().u8(0x10).u8(0x20), raw800,
       [](const Outs& o) {
         // The reply holds 800 bytes but only dstLen, 100, are copied; byte 100 keeps the fill.
         for (int i = 0; i < 100; ++i) ASSERT_EQ(o.buf[i], 0x77) << i;
         EXPECT_EQ(o.buf[100], kUntouchedByte);
       }},
      {"GetFileNum", [](Outs& o) { return GetFileNum(2, &o.a, &o.b); }, msg::CMD_GET_FILE_NUM, B().u8(2),
       B().u32(5).u32(12),
       [](const Outs& o) {
         EXPECT_EQ(o.a, 5);
         EXPECT_EQ(o.b, 12);
       }},
      {"Open_File", [](Outs& o) { return Open_File(2, 3, o.buf); }, msg::CMD_OPEN_FILE, B().u8(2).u8(3),
       fileInfo,
       [fileInfo](const Outs& o) {
         // Exactly the 15 file-info bytes are copied, no more.
         EXPECT_EQ(0, std::memcmp(o.buf, fileInfo.data(), 15));
         EXPECT_EQ(o.buf[15], kUntouchedByte);
       }},
      {"DownloadFile", [](Outs&) { return DownloadFile(1, kPath.c_str()); }, msg::CMD_DOWNLOAD_FILE,
       B().u8(1).text(kPath), {}},
      {"UploadFile", [](Outs&) { return UploadFile(1, 4, kPath.c_str()); }, msg::CMD_UPLOAD_FILE,
       B().u8(1).u8(4).text(kPath), {}},
      {"DeletFile", [](Outs&) { return DeletFile(1, 4); }, msg::CMD_DELET_FILE, B().u8(1).u8(4), {}},
      {"DeletAll", [](Outs&) { return DeletAll(6); }, msg::CMD_DELET_ALL, B().u8(6), {}},
      {"HMI_Jog", [](Outs&) { return HMI_Jog(1, 5.0f); }, msg::CMD_JOG, B().u32(0).f32(5.0f), {}},
      {"HMI_FastLine4", [](Outs&) { return HMI_FastLine4(1, 2, 3, 4, 5, 6); }, msg::CMD_FAST_LINE4,
       B().f32(1).f32(2).f32(3).f32(4).f32(0).f32(0).f32(5).f32(6), {}},
      {"HMI_StartDNCWork", [](Outs&) { return HMI_StartDNCWork(kPath.c_str()); }, msg::CMD_START_DNC_WORK,
       B().text(kPath), {}},
      {"HMI_StartWork", [](Outs&) { return HMI_StartWork(4); }, msg::CMD_START_WORK, B().u32(4), {}},
      {"HMI_PauseWork", [](Outs&) { return HMI_PauseWork(); }, msg::CMD_PAUSE_WORK, {}, {}},
      {"HMI_ResumeWork", [](Outs&) { return HMI_ResumeWork(); }, msg::CMD_RESUME_WORK, {}, {}},
      {"HMI_Stop", [](Outs&) { return HMI_Stop(); }, msg::CMD_STOP, {}, {}},
      {"HMI_DatumAll", [](Outs&) { return HMI_DatumAll(); }, msg::CMD_DATUM_ALL, {}, {}},
      {"HMI_Datum", [](Outs&) { return HMI_Datum(1); }, msg::CMD_DATUM, B().u32(0), {}},
      {"HMI_SetLaserMode", [](Outs&) { return HMI_SetLaserMode(2, 7); }, msg::CMD_SET_LASER_MODE,
       B().u32(2).u32(1), {}},
      {"HMI_SetLaserMode off", [](Outs&) { return HMI_SetLaserMode(2, -5); }, msg::CMD_SET_LASER_MODE,
       B().u32(2).u32(0), {}},
      {"HMI_SetLogicPoint", [](Outs&) { return HMI_SetLogicPoint(); }, msg::CMD_SET_LOGIC_POINT, {}, {}},
      {"HMI_CancelLogicPoint", [](Outs&) { return HMI_CancelLogicPoint(); }, msg::CMD_CANCEL_LOGIC_POINT,
       {}, {}},
      {"SetSystemParam", [](Outs&) { return SetSystemParam("fMaxFeedSpeed", 1.5f); },
       msg::CMD_SET_SYSTEM_PARAM, B().f32(1.5f).text("fMaxFeedSpeed"), {}},
      {"GetSystemParam", [](Outs& o) { return GetSystemParam("nAccelType", &o.a); },
       msg::CMD_GET_SYSTEM_PARAM, B().text("nAccelType").u32(0), B().u32(42),
       [](const Outs& o) { EXPECT_EQ(o.a, 42); }},
      {"SetKeyBoardCmdExcuteSrc", [](Outs&) { return SetKeyBoardCmdExcuteSrc(2); },
       msg::CMD_SET_KEYBOARD_CMD_EXCUTE_SRC, B().u32(2), {}},
      {"SetOutputStatus_Bit", [](Outs&) { return SetOutputStatus_Bit(12, 5); },
       msg::CMD_SET_OUTPUT_STATUS_BIT, B().u32(12).u8(1), {}},
      {"ClearMachineAlm", [](Outs&) { return ClearMachineAlm(0xFF); }, msg::CMD_CLEAR_MACHINE_ALM,
       B().u32(0xFF), {}},
      {"GetAllOfErrorCode", [](Outs& o) { return GetAllOfErrorCode(o.buf); }, msg::CMD_GET_ALL_OF_ERROR_CODE,
       {}, errors,
       [](const Outs& o) {
         // All 80 error-code bytes are copied and the 81st is left alone.
         for (int i = 0; i < 80; ++i) ASSERT_EQ(o.buf[i], 0x3C) << i;
         EXPECT_EQ(o.buf[80], kUntouchedByte);
       }},
      {"HMI_StartWorkWhileDownload", [](Outs&) { return HMI_StartWorkWhileDownload(kPath.c_str(), 1); },
       msg::CMD_START_WORK_WHILE_DOWNLOAD, B().u32(1).text(kPath), {}},
      {"ReadFileData", [](Outs& o) { return ReadFileData(1, 2, 512, 8, o.buf, &o.a); },
       msg::CMD_READ_FILE_DATA, B().u32(1).u32(2).u32(512).u32(8), B().u32(6).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6),
       [](const Outs& o) {
         // The leading u32 of the reply gives the count, 6, and that many bytes follow it into the
         // buffer.
         EXPECT_EQ(o.a, 6);
         EXPECT_EQ(o.buf[0], 1);
         EXPECT_EQ(o.buf[5], 6);
         EXPECT_EQ(o.buf[6], kUntouchedByte);
       },
       [](const Outs& o) {
         // On refusal the count is written as 0 but the buffer is not touched.
         EXPECT_EQ(o.a, 0);
         EXPECT_TRUE(o.BufUntouched());
       }},
      {"HMI_GradualDA", [](Outs&) { return HMI_GradualDA(1, 10, 200, 3); }, msg::CMD_GRADUAL_DA,
       B().u32(1).u32(10).u32(200).u32(3), {}},
  };
}

class ExportsTest : public ClientFixture {};

// Each case runs twice against the same server: once scripted to reply OK and once to reply FAIL.
// Commands accumulate across cases, so counts are taken relative to before.
TEST_F(ExportsTest, EveryExportSendsItsRequestAndMapsItsReply) {
  CFakeServer& server = StartServerAndInit();
  const auto cases = Cases();
  Outs outs;
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.Commands().size();

    // Capturing c by reference is fine here, because the script is replaced before the loop moves
    // to the next case.
    server.SetScript([&](const FakeRequest&) { return std::vector<FakeRecord>{CFakeServer::Ok(c.okPayload)}; });
    outs.Reset();
    EXPECT_EQ(c.call(outs), 1);
    auto commands = server.Commands();
    ASSERT_EQ(commands.size(), before + 1);
    EXPECT_EQ(commands.back().code, c.code);
    EXPECT_EQ(commands.back().bytes, c.request);
    // The request is expected to carry a data part exactly when the export has argument bytes to
    // send.
    EXPECT_EQ(commands.back().hadData, !c.request.empty());
    if (c.checkOk) c.checkOk(outs);
    else Untouched(outs);

    server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{CFakeServer::Fail()}; });
    outs.Reset();
    // The failed call must still reach the server, which makes the count before + 2.
    EXPECT_EQ(c.call(outs), c.failResult);
    EXPECT_EQ(server.Commands().size(), before + 2);
    if (c.checkFail) c.checkFail(outs);
    else Untouched(outs);
  }
  // After every call, whether it succeeded or was refused, the busy flag must be released.
  EXPECT_FALSE(ProcessState().Busy());
}

// Refused arguments: -2, nothing sent, the busy flag released.
TEST_F(ExportsTest, RefusedArgumentsSendNothing) {
  CFakeServer& server = StartServerAndInit();
  // Each of these is one above an inclusive limit: 200 characters for a path and 64 for a
  // parameter name.
  const std::string path201(201, 'p');
  const std::string name65(65, 'n');
  uint8_t buf[16];
  int v = 0;
  const struct {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"laser mode 3", [] { return HMI_SetLaserMode(3, 1); }},
      {"download path 201", [&] { return DownloadFile(1, path201.c_str()); }},
      {"upload path 201", [&] { return UploadFile(1, 1, path201.c_str()); }},
      {"dnc path 201", [&] { return HMI_StartDNCWork(path201.c_str()); }},
      {"work-while-download path 201", [&] { return HMI_StartWorkWhileDownload(path201.c_str(), 0); }},
      {"download null path", [] { return DownloadFile(1, nullptr); }},
      {"set param name 65", [&] { return SetSystemParam(name65.c_str(), 1.0f); }},
      {"get param name 65", [&] { return GetSystemParam(name65.c_str(), &v); }},
      {"get param null value", [] { return GetSystemParam("x", nullptr); }},
      {"send len -1", [&] { return Send_Data(-1, buf); }},
      {"send len 1025", [&] { return Send_Data(1025, buf); }},
      {"send null src", [] { return Send_Data(4, nullptr); }},
      {"read dstLen 1025", [&] { return Read_Data(1, buf, 1025, buf); }},
      {"read dstLen -1", [&] { return Read_Data(1, buf, -1, buf); }},
      {"read null dst", [&] { return Read_Data(1, buf, 4, nullptr); }},
      {"read len 1025", [&] { return Read_Data(1025, buf, 4, buf); }},
      {"comm type null", [] { return GetCurCanUseCommType(nullptr); }},
      {"client num null", [] { return GetClientNum(nullptr); }},
      {"client info null", [&] { return GetClientInfo(0, nullptr, &v); }},
      {"board version null", [&] { return GetBoardVersion(&v, nullptr); }},
      {"server version null", [&] { return GetServerVersion(&v, nullptr); }},
      {"file num null", [&] { return GetFileNum(1, nullptr, &v); }},
      {"open file null", [] { return Open_File(1, 1, nullptr); }},
      {"error codes null", [] { return GetAllOfErrorCode(nullptr); }},
      {"read file data null got", [&] { return ReadFileData(0, 0, 0, 4, buf, nullptr); }},
      {"read file data null dst", [&] { return ReadFileData(0, 0, 0, 4, nullptr, &v); }},
  };
  // Every refusal must return -2 before the busy flag would stay set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), -2);
    EXPECT_FALSE(ProcessState().Busy());
  }
  // Checked once for the whole table: no refused call may have reached the server.
  EXPECT_TRUE(server.Commands().empty());
}

// The text limits are inclusive: 200 characters of path, 64 of name.
TEST_F(ExportsTest, LongestAcceptedTexts) {
  CFakeServer& server = StartServerAndInit();
  const std::string path200(200, 'p');
  const std::string name64(64, 'n');
  EXPECT_EQ(DownloadFile(1, path200.c_str()), 1);
  EXPECT_EQ(UploadFile(1, 2, path200.c_str()), 1);
  EXPECT_EQ(SetSystemParam(name64.c_str(), 2.0f), 1);
  const auto commands = server.Commands();
  ASSERT_EQ(commands.size(), 3u);
  // Download sends 1 byte of number, 200 characters and a zero, 202 in all. Upload has one more
  // number byte, 203. SetSystemParam sends 4 float bytes, 64 characters and a zero, 69.
  EXPECT_EQ(commands[0].bytes.size(), 202u);
  EXPECT_EQ(commands[1].bytes.size(), 203u);
  EXPECT_EQ(commands[2].bytes.size(), 69u);
  EXPECT_EQ(commands[0].bytes.back(), 0);
}

// Both an error reply and a missing server window map to -1, and neither writes the
// out-parameters.
TEST_F(ExportsTest, GetClientInfoMapsEveryFailureToMinus1) {
  CFakeServer& server = StartServerAndInit();
  int id = kUntouched, serial = kUntouched;
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{CFakeServer::Error(-4)}; });
  EXPECT_EQ(GetClientInfo(0, &id, &serial), -1);
  server_.reset();
  EXPECT_EQ(GetClientInfo(0, &id, &serial), -1) << "also with no server window";
  EXPECT_EQ(id, kUntouched);
  EXPECT_EQ(serial, kUntouched);
}

// The count is zeroed on an error reply (-4) and also when no server window is found (-5).
TEST_F(ExportsTest, GetClientNumWritesZeroOnEveryFailure) {
  CFakeServer& server = StartServerAndInit();
  int count = kUntouched;
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{CFakeServer::Error(7)}; });
  EXPECT_EQ(GetClientNum(&count), -4);
  EXPECT_EQ(count, 0);
  count = kUntouched;
  server_.reset();
  EXPECT_EQ(GetClientNum(&count), -5);
  EXPECT_EQ(count, 0);
}

// Out-parameters are bounded by what the reply holds and what was asked for.
TEST_F(ExportsTest, ShortAndLongRepliesAreBounded) {
  CFakeServer& server = StartServerAndInit();
  uint8_t dst[64];
  int got = kUntouched;

  // Announced L above count: only count bytes.
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{CFakeServer::Ok(B().u32(500).fill(40, 9))}; });
  std::memset(dst, 0, sizeof dst);
  EXPECT_EQ(ReadFileData(0, 0, 0, 16, dst, &got), 1);
  EXPECT_EQ(got, 16);
  EXPECT_EQ(dst[15], 9);
  EXPECT_EQ(dst[16], 0);

  // Announced L above the bytes that came: only those.
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{CFakeServer::Ok(B().u32(30).fill(3, 9))}; });
  EXPECT_EQ(ReadFileData(0, 0, 0, 32, dst, &got), 1);
  EXPECT_EQ(got, 3);

  // A reply payload larger than asked: only the asked length is copied.
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{CFakeServer::Ok(B().fill(30, 0xAB))}; });
  uint8_t info[20];
  std::memset(info, 0, sizeof info);
  EXPECT_EQ(Open_File(1, 1, info), 1);
  EXPECT_EQ(info[14], 0xAB);
  EXPECT_EQ(info[15], 0);

  // A reply payload above the 1024-byte reply buffer is cut, not overrun.
  server.SetScript([](const FakeRequest&) { return std::vector<FakeRecord>{CFakeServer::Ok(B().fill(3000, 0x5E))}; });
  uint8_t big[1024];
  EXPECT_EQ(Read_Data(0, nullptr, 1024, big), 1);
  EXPECT_EQ(big[1023], 0x5E);
  EXPECT_EQ(Context().replyLength, 1024);
}

// HMI_GetStatus copies at most 4048 bytes of status area, which stays zero beyond what pushes
// wrote. A negative length, or a null destination with a nonzero length, gives -2; a null
// destination with length 0 returns 1.
TEST_F(ExportsTest, GetStatusBoundsLength) {
  StartServerAndInit();
  std::vector<uint8_t> dst(5000, 0xEE);
  EXPECT_EQ(HMI_GetStatus(dst.data(), 5000), 1);
  EXPECT_EQ(dst[4047], 0);
  EXPECT_EQ(dst[4048], 0xEE) << "no more than the 4048-byte area";
  EXPECT_EQ(HMI_GetStatus(dst.data(), -1), -2);
  EXPECT_EQ(HMI_GetStatus(nullptr, 4), -2);
  EXPECT_EQ(HMI_GetStatus(nullptr, 0), 1);
}

// The axis goes out one lower. For INT_MIN the expected bytes are the two's-complement wrap of
// INT_MIN minus one, 0x7FFFFFFF.
TEST_F(ExportsTest, AxisConversionDoesNotOverflow) {
  CFakeServer& server = StartServerAndInit();
  EXPECT_EQ(HMI_Datum(INT_MIN), 1);
  EXPECT_EQ(server.Commands().back().bytes, Bytes(B().u32(0x7FFFFFFF)));
}

}  // namespace
}  // namespace tevo::client::testing
