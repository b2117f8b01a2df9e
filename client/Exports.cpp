// The 41 exports of the library, and the extension GetTransferProgress.
// Each export packs its arguments into one request, runs the exchange and
// maps the reply to its result and out-parameters.
//
// Order of checks in every export that talks to the server: busy (-6), then
// the arguments (-2), then the reply window (-5 before the first InitBoard);
// nothing is sent unless all three pass.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Version.h"
#include "client/Exchange.h"
#include "client/ProcessState.h"
#include "client/RequestWriter.h"
#include "client/ServerLauncher.h"
#include "include/VRC734.h"
#include "platform/WindowBus.h"
#include "server/service/MessageFormat.h"

using namespace tevo;
using namespace tevo::client;

namespace {

// Longest texts the exports accept, and the part of the request buffer
// cleared before a text is written.
constexpr size_t kMaxPathLength = 200;
constexpr size_t kMaxNameLength = 64;
constexpr size_t kPathClearBytes = 200;
constexpr size_t kNameClearBytes = 100;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Shared start of the exports: 0 to go on, else the result to return.
int Gate(const CExchange& exchange, bool argumentsOk) {
  if (!exchange.Acquired()) return RESULT_BUSY;
  if (!argumentsOk) return RESULT_REFUSED;
  if (exchange.Window() == nullptr) return RESULT_NO_SERVER;
  return 0;
}

// Sends and waits with the timed wait.
int Call(CExchange& exchange, uint32_t code, const CRequestWriter& request, void* dst,
         int32_t maxLength, uint32_t* copied = nullptr) {
  const int sent = exchange.Send(code, request.Length(), request.Length() > 0);
  if (sent != RESULT_OK) return sent;
  return exchange.TimedWait(dst, maxLength, copied);
}

// Sends and waits with the untimed wait (file transfers).
int CallUntimed(CExchange& exchange, uint32_t code, const CRequestWriter& request) {
  const int sent = exchange.Send(code, request.Length(), request.Length() > 0);
  if (sent != RESULT_OK) return sent;
  return exchange.UntimedWait(exchange.Request());
}

CRequestWriter Writer(CExchange& exchange) {
  return CRequestWriter(exchange.Request(), kRequestBufferSize);
}

// An export whose request is a list of u32 values and whose reply carries no
// data.
int SendWords(uint32_t code, std::initializer_list<uint32_t> words) {
  CExchange exchange;
  if (int gate = Gate(exchange, true)) return gate;
  CRequestWriter request = Writer(exchange);
  for (uint32_t w : words) request.U32(w);
  return Call(exchange, code, request, exchange.Request(), 0);
}

// Same with u8 values.
int SendBytes(uint32_t code, std::initializer_list<uint8_t> bytes) {
  CExchange exchange;
  if (int gate = Gate(exchange, true)) return gate;
  CRequestWriter request = Writer(exchange);
  for (uint8_t b : bytes) request.U8(b);
  return Call(exchange, code, request, exchange.Request(), 0);
}

// An export with no request payload whose reply is one u32: *out is 0 on
// every path until a reply sets it.
int ReadWord(uint32_t code, int* out) {
  if (out) *out = 0;
  CExchange exchange;
  if (int gate = Gate(exchange, out != nullptr)) return gate;
  uint8_t reply[4] = {};
  const int result = Call(exchange, code, Writer(exchange), reply, 4);
  if (result == RESULT_OK) *out = static_cast<int>(Le32(reply));
  return result;
}

// Length of a text up to limit + 1 (so an overlong text is seen without
// reading all of it); SIZE_MAX for a null text.
size_t TextLength(const char* text, size_t limit) {
  if (text == nullptr) return SIZE_MAX;
  size_t n = 0;
  while (n <= limit && text[n] != '\0') ++n;
  return n;
}

}  // namespace

extern "C" {

int VRC_API InitBoard(void) {
  CProcessState& state = ProcessState();
  if (!state.TryBeginCall()) return RESULT_REFUSED;
  struct Release {
    ~Release() { ProcessState().EndCall(); }
  } release;

  if (!state.CreateWindow()) return RESULT_NO_MEMORY;
  CDllWnd& window = *state.Window();
  ClientContext& context = window.Context();
  std::memset(context.request, 0, sizeof context.request);
  context.executeMode.store(0);
  state.ExecuteModeBeforeInit().store(0);

  bool launchFailed = false;
  if (CWindowBus::FindWindow(msg::kServerWindowTitle).IsNull()) launchFailed = !LaunchServer();

  // The server answers REPLY_STATUS_LEN while the send is in progress, so L
  // is known when the send returns. A missing window only sets last status.
  context.outgoing = msg::RequestRecord{msg::REQ_HELLO, 0, nullptr};
  CExchange::SendRecord(window, state.Status(), context.outgoing);

  return launchFailed ? RESULT_NO_SERVER : RESULT_OK;
}

int VRC_API GetCurCanUseCommType(int* mask) { return ReadWord(msg::CMD_GET_CUR_CAN_USE_COMM_TYPE, mask); }

int VRC_API SetLinkType(int type) {
  return SendBytes(msg::CMD_SET_LINK_TYPE, {static_cast<uint8_t>(type)});
}

int VRC_API GetClientNum(int* count) { return ReadWord(msg::CMD_GET_CLIENT_NUM, count); }

int VRC_API GetClientInfo(int index, int* id, int* serial) {
  CExchange exchange;
  if (int gate = Gate(exchange, id != nullptr && serial != nullptr)) return gate;
  CRequestWriter request = Writer(exchange);
  request.U32(static_cast<uint32_t>(index));
  uint8_t reply[5] = {};
  if (Call(exchange, msg::CMD_GET_CLIENT_INFO, request, reply, 5) != RESULT_OK) return RESULT_FAIL;
  *serial = static_cast<int>(Le32(reply));
  *id = static_cast<int8_t>(reply[4]);
  return RESULT_OK;
}

int VRC_API OpenLink(int target, int extra) {
  return SendWords(msg::CMD_OPEN_LINK, {static_cast<uint32_t>(target), static_cast<uint32_t>(extra)});
}

int VRC_API CloseLink(int target) {
  return SendWords(msg::CMD_CLOSE_LINK, {static_cast<uint32_t>(target)});
}

int VRC_API GetBoardVersion(int* first, int* second) {
  CExchange exchange;
  if (int gate = Gate(exchange, first != nullptr && second != nullptr)) return gate;
  uint8_t reply[8] = {};
  const int result = Call(exchange, msg::CMD_GET_BOARD_VERSION, Writer(exchange), reply, 8);
  if (result == RESULT_OK) {
    *first = static_cast<int>(Le32(reply));
    *second = static_cast<int>(Le32(reply + 4));
  }
  return result;
}

int VRC_API GetServerVersion(int* libraryVersion, int* serverVersion) {
  CExchange exchange;
  if (!exchange.Acquired()) return RESULT_BUSY;
  // The library knows its own version; it is written on every other path.
  if (libraryVersion) *libraryVersion = static_cast<int>(TEVO_VERSION_PACKED);
  if (int gate = Gate(exchange, libraryVersion != nullptr && serverVersion != nullptr)) return gate;
  uint8_t reply[4] = {};
  const int result = Call(exchange, msg::CMD_GET_SERVER_VERSION, Writer(exchange), reply, 4);
  if (result == RESULT_OK) *serverVersion = static_cast<int>(Le32(reply));
  return result;
}

int VRC_API SetCmdExecuteMode(int mode) {
  CProcessState& state = ProcessState();
  if (state.Busy()) return RESULT_BUSY;
  if (CDllWnd* window = state.Window())
    window->Context().executeMode.store(mode);
  else
    state.ExecuteModeBeforeInit().store(mode);
  return RESULT_OK;
}

int VRC_API SetClientLogicID(int id) {
  return SendWords(msg::CMD_SET_CLIENT_LOGIC_ID, {static_cast<uint32_t>(id)});
}

int VRC_API Send_Data(int len, const void* src) {
  CExchange exchange;
  const bool ok = len >= 0 && len <= static_cast<int>(kRequestBufferSize) && (len == 0 || src);
  if (int gate = Gate(exchange, ok)) return gate;
  CRequestWriter request = Writer(exchange);
  request.Bytes(src, static_cast<size_t>(len));
  return Call(exchange, msg::CMD_SEND_DATA, request, exchange.Request(), 0);
}

int VRC_API Read_Data(int len, const void* src, int dstLen, void* dst) {
  CExchange exchange;
  const int limit = static_cast<int>(kRequestBufferSize);
  const bool ok = len >= 0 && len <= limit && (len == 0 || src) && dstLen >= 0 &&
                  dstLen <= limit && (dstLen == 0 || dst);
  if (int gate = Gate(exchange, ok)) return gate;
  CRequestWriter request = Writer(exchange);
  request.Bytes(src, static_cast<size_t>(len));
  const int result = Call(exchange, msg::CMD_READ_DATA, request, exchange.Request(), dstLen);
  if (result == RESULT_OK && dstLen > 0) std::memcpy(dst, exchange.Request(), static_cast<size_t>(dstLen));
  return result;
}

int VRC_API GetFileNum(int type, int* first, int* count) {
  CExchange exchange;
  if (int gate = Gate(exchange, first != nullptr && count != nullptr)) return gate;
  CRequestWriter request = Writer(exchange);
  request.U8(static_cast<uint8_t>(type));
  const int result = Call(exchange, msg::CMD_GET_FILE_NUM, request, exchange.Request(), 8);
  if (result == RESULT_OK) {
    *first = static_cast<int>(Le32(exchange.Request()));
    *count = static_cast<int>(Le32(exchange.Request() + 4));
  }
  return result;
}

int VRC_API Open_File(int type, int index, void* info) {
  CExchange exchange;
  if (int gate = Gate(exchange, info != nullptr)) return gate;
  CRequestWriter request = Writer(exchange);
  request.U8(static_cast<uint8_t>(type));
  request.U8(static_cast<uint8_t>(index));
  return Call(exchange, msg::CMD_OPEN_FILE, request, info, 15);
}

int VRC_API DownloadFile(int type, const char* path) {
  CExchange exchange;
  const size_t n = TextLength(path, kMaxPathLength);
  if (int gate = Gate(exchange, n <= kMaxPathLength)) return gate;
  std::memset(exchange.Request(), 0, kPathClearBytes);
  CRequestWriter request = Writer(exchange);
  request.U8(static_cast<uint8_t>(type));
  request.Text(path, n);
  // A new transfer: its percentage starts afresh, the server's pushes raise
  // it, and a download that is done is all sent.
  CTransferProgress& progress = ProcessState().Progress();
  progress.Set(0);
  const int result = CallUntimed(exchange, msg::CMD_DOWNLOAD_FILE, request);
  if (result == RESULT_OK) progress.Set(100);
  return result;
}

int VRC_API UploadFile(int type, int index, const char* path) {
  CExchange exchange;
  const size_t n = TextLength(path, kMaxPathLength);
  if (int gate = Gate(exchange, n <= kMaxPathLength)) return gate;
  std::memset(exchange.Request(), 0, kPathClearBytes);
  CRequestWriter request = Writer(exchange);
  request.U8(static_cast<uint8_t>(type));
  request.U8(static_cast<uint8_t>(index));
  request.Text(path, n);
  return CallUntimed(exchange, msg::CMD_UPLOAD_FILE, request);
}

int VRC_API DeletFile(int type, int index) {
  return SendBytes(msg::CMD_DELET_FILE, {static_cast<uint8_t>(type), static_cast<uint8_t>(index)});
}

int VRC_API DeletAll(int type) {
  return SendBytes(msg::CMD_DELET_ALL, {static_cast<uint8_t>(type)});
}

int VRC_API HMI_Jog(int axis, float speed) {
  CExchange exchange;
  if (int gate = Gate(exchange, true)) return gate;
  CRequestWriter request = Writer(exchange);
  request.U32(static_cast<uint32_t>(axis) - 1u);  // the server counts axes from 0
  request.F32(speed);
  return Call(exchange, msg::CMD_JOG, request, exchange.Request(), 0);
}

int VRC_API HMI_FastLine4(float a1, float a2, float a3, float a4, float a5, float a6) {
  CExchange exchange;
  if (int gate = Gate(exchange, true)) return gate;
  CRequestWriter request = Writer(exchange);
  for (float v : {a1, a2, a3, a4, 0.0f, 0.0f, a5, a6}) request.F32(v);
  return Call(exchange, msg::CMD_FAST_LINE4, request, exchange.Request(), 0);
}

int VRC_API HMI_StartDNCWork(const char* path) {
  CExchange exchange;
  const size_t n = TextLength(path, kMaxPathLength);
  if (int gate = Gate(exchange, n <= kMaxPathLength)) return gate;
  std::memset(exchange.Request(), 0, kPathClearBytes);
  CRequestWriter request = Writer(exchange);
  request.Text(path, n);
  // The stream that follows the start is a new transfer; the server pushes
  // its percentage as the work's data goes out.
  ProcessState().Progress().Set(0);
  return Call(exchange, msg::CMD_START_DNC_WORK, request, exchange.Request(), 0);
}

int VRC_API HMI_StartWork(int mode) {
  return SendWords(msg::CMD_START_WORK, {static_cast<uint32_t>(mode)});
}

int VRC_API HMI_PauseWork(void) { return SendWords(msg::CMD_PAUSE_WORK, {}); }
int VRC_API HMI_ResumeWork(void) { return SendWords(msg::CMD_RESUME_WORK, {}); }
int VRC_API HMI_Stop(void) { return SendWords(msg::CMD_STOP, {}); }
int VRC_API HMI_DatumAll(void) { return SendWords(msg::CMD_DATUM_ALL, {}); }

int VRC_API HMI_Datum(int axis) {
  return SendWords(msg::CMD_DATUM, {static_cast<uint32_t>(axis) - 1u});
}

int VRC_API HMI_GetStatus(void* dst, int len) {
  if (len < 0) return RESULT_REFUSED;
  if (len == 0) return RESULT_OK;
  if (dst == nullptr) return RESULT_REFUSED;
  const size_t n = std::min(static_cast<size_t>(len), CStatusArea::kSize);
  ProcessState().Status().Read(dst, n);
  return RESULT_OK;
}

int VRC_API HMI_SetLaserMode(unsigned mode, int on) {
  CExchange exchange;
  if (int gate = Gate(exchange, mode <= 2)) return gate;
  CRequestWriter request = Writer(exchange);
  request.U32(mode);
  request.U32(on > 0 ? 1u : 0u);
  return Call(exchange, msg::CMD_SET_LASER_MODE, request, exchange.Request(), 0);
}

int VRC_API HMI_SetLogicPoint(void) { return SendWords(msg::CMD_SET_LOGIC_POINT, {}); }
int VRC_API HMI_CancelLogicPoint(void) { return SendWords(msg::CMD_CANCEL_LOGIC_POINT, {}); }

int VRC_API SetSystemParam(const char* name, float value) {
  CExchange exchange;
  const size_t n = TextLength(name, kMaxNameLength);
  if (int gate = Gate(exchange, n <= kMaxNameLength)) return gate;
  std::memset(exchange.Request(), 0, kNameClearBytes);
  CRequestWriter request = Writer(exchange);
  request.F32(value);
  request.Text(name, n);
  return Call(exchange, msg::CMD_SET_SYSTEM_PARAM, request, exchange.Request(), 0);
}

int VRC_API GetSystemParam(const char* name, int* value) {
  CExchange exchange;
  const size_t n = TextLength(name, kMaxNameLength);
  if (int gate = Gate(exchange, n <= kMaxNameLength && value != nullptr)) return gate;
  std::memset(exchange.Request(), 0, kNameClearBytes);
  CRequestWriter request = Writer(exchange);
  request.Text(name, n);
  request.U32(0);
  const int result = Call(exchange, msg::CMD_GET_SYSTEM_PARAM, request, exchange.Request(), 4);
  if (result == RESULT_OK) *value = static_cast<int>(Le32(exchange.Request()));
  return result;
}

int VRC_API SetKeyBoardCmdExcuteSrc(int source) {
  return SendWords(msg::CMD_SET_KEYBOARD_CMD_EXCUTE_SRC, {static_cast<uint32_t>(source)});
}

int VRC_API SetOutputStatus_Bit(int output, int state) {
  CExchange exchange;
  if (int gate = Gate(exchange, true)) return gate;
  CRequestWriter request = Writer(exchange);
  request.U32(static_cast<uint32_t>(output));
  request.U8(state != 0 ? 1 : 0);
  return Call(exchange, msg::CMD_SET_OUTPUT_STATUS_BIT, request, exchange.Request(), 0);
}

int VRC_API ClearMachineAlm(int selector) {
  return SendWords(msg::CMD_CLEAR_MACHINE_ALM, {static_cast<uint32_t>(selector)});
}

int VRC_API GetAllOfErrorCode(void* codes) {
  constexpr int32_t kErrorRecordSize = 80;
  CExchange exchange;
  if (int gate = Gate(exchange, codes != nullptr)) return gate;
  const int result = Call(exchange, msg::CMD_GET_ALL_OF_ERROR_CODE, Writer(exchange),
                          exchange.Request(), kErrorRecordSize);
  if (result == RESULT_OK) std::memcpy(codes, exchange.Request(), kErrorRecordSize);
  return result;
}

int VRC_API HMI_StartWorkWhileDownload(const char* path, int flag) {
  CExchange exchange;
  const size_t n = TextLength(path, kMaxPathLength);
  if (int gate = Gate(exchange, n <= kMaxPathLength)) return gate;
  std::memset(exchange.Request(), 0, kPathClearBytes);
  CRequestWriter request = Writer(exchange);
  request.U32(static_cast<uint32_t>(flag));
  request.Text(path, n);
  return Call(exchange, msg::CMD_START_WORK_WHILE_DOWNLOAD, request, exchange.Request(), 0);
}

int VRC_API ReadFileData(int a, int b, int offset, int count, void* dst, int* got) {
  if (got) *got = 0;
  CExchange exchange;
  if (int gate = Gate(exchange, got != nullptr && (count <= 0 || dst != nullptr))) return gate;
  CRequestWriter request = Writer(exchange);
  for (int v : {a, b, offset, count}) request.U32(static_cast<uint32_t>(v));
  // The reply is u32 L and L data bytes; room for count + 10 is asked for
  // (taken as unsigned, so the wait refuses more than 1024 after the send).
  const auto maxLength = static_cast<int32_t>(static_cast<uint32_t>(count) + 10u);
  uint32_t copied = 0;
  const int result =
      Call(exchange, msg::CMD_READ_FILE_DATA, request, exchange.Request(), maxLength, &copied);
  if (result == RESULT_OK) {
    const uint8_t* reply = exchange.Request();
    const uint32_t announced = copied >= 4 ? Le32(reply) : 0;
    const uint32_t available = copied >= 4 ? copied - 4 : 0;
    const uint32_t n = std::min({announced, available, static_cast<uint32_t>(std::max(count, 0))});
    if (n > 0) std::memcpy(dst, reply + 4, n);
    *got = static_cast<int>(n);
  }
  return result;
}

int VRC_API HMI_GradualDA(int channel, int start, int end, int fourth) {
  return SendWords(msg::CMD_GRADUAL_DA, {static_cast<uint32_t>(channel), static_cast<uint32_t>(start),
                                         static_cast<uint32_t>(end), static_cast<uint32_t>(fourth)});
}

// Extension (not one of the 41): reads what the server pushed last; takes no
// busy flag and sends nothing, so any thread may call it at any time.
int VRC_API GetTransferProgress(int* percent) {
  if (percent == nullptr) return RESULT_REFUSED;
  *percent = ProcessState().Progress().Percent();
  return RESULT_OK;
}

}  // extern "C"
