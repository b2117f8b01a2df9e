/*
 * CBoard builds controller commands as byte payloads: an operation code first, then fixed-width
 * fields written by the Store helpers. It sends them through the attached CLinkFrame and reads
 * answers out of the frame's reply buffer. A call returns -2 when no frame is attached or an
 * argument is rejected; otherwise it returns the frame's SendCommand result, where 1 is the only
 * value after which a reply is read. Attach must come first. A DNC start records streaming state,
 * and Stop or EndDncWork clears it again.
 */
#include "server/controller/Board.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>

#include "server/controller/ByteOrder.h"
#include "server/controller/LinkChannel.h"
#include "server/controller/LinkFrame.h"

namespace tevo {
namespace {

// Operation codes of the general command class.
constexpr uint8_t kOpStartWork = 1;
constexpr uint8_t kOpStop = 2;
constexpr uint8_t kOpPauseWork = 4;
constexpr uint8_t kOpResumeWork = 5;
constexpr uint8_t kOpDatumAll = 8;
constexpr uint8_t kOpDatum = 9;
constexpr uint8_t kOpJog = 10;
constexpr uint8_t kOpQueryStatus = 11;
constexpr uint8_t kOpFastLine4 = 14;
constexpr uint8_t kOpSetLaserMode = 23;
constexpr uint8_t kOpSetLogicPoint = 25;
constexpr uint8_t kOpCancelLogicPoint = 26;
constexpr uint8_t kOpSetSystemParam = 29;
constexpr uint8_t kOpGetSystemParam = 31;
constexpr uint8_t kOpKeyboardSource = 32;
constexpr uint8_t kOpClearAlarm = 34;
constexpr uint8_t kOpGetErrorCodes = 35;
constexpr uint8_t kOpPrepareStreamWork = 37;
constexpr uint8_t kOpGradualDA = 39;
constexpr uint8_t kOpSetClientLogicId = 234;
constexpr uint8_t kOpSetOutputBit = 236;
constexpr uint8_t kOpGetBoardVersion = 239;

// Controllers asked for per transport when only their count is wanted; the
// list itself is not used, but the transports are given room to fill it.
constexpr int kListPairs = 32;

// Length of a 0-terminated name, looking at no more than limit + 1
// characters: a result above `limit` means the name is too long.
size_t BoundedLength(const char* text, size_t limit) {
  // Reads at most limit + 1 characters, so an unterminated long buffer is never scanned further.
  // For example, with limit 3, "abcd" stops at n = 4, which is above the limit.
  size_t n = 0;
  while (n <= limit && text[n] != '\0') ++n;
  return n;
}

}  // namespace

CBoard::CBoard() = default;
CBoard::~CBoard() = default;

void CBoard::Attach(CLinkFrame* frame) {
  // A null frame is ignored, and any frame attached earlier stays in use.
  if (frame) frame_ = frame;
}

int32_t CBoard::Send(const uint8_t* payload, int32_t length) {
  // Every command that goes through Send gets this -2 when no frame is attached, including the
  // one-line HMI_ wrappers.
  if (!frame_) return -2;
  return frame_->SendCommand(length, payload);
}

int32_t CBoard::SendCode(uint8_t code) { return Send(&code, 1); }

size_t CBoard::ReplyLength() const {
  const int32_t length = frame_->ReplyLength();
  // Reached only after Send returned 1, so frame_ is set. A negative length reads as 0, and a
  // length above kReceiveCapacity is capped there.
  return static_cast<size_t>(std::clamp(length, 0, CLinkChannel::kReceiveCapacity));
}

uint32_t CBoard::ReplyU32(size_t offset) const {
  // A word that would run past the reply reads as 0. For example, offset 8 in a 10-byte reply
  // needs 12 bytes and gives 0.
  if (offset + 4 > ReplyLength()) return 0;
  return LoadU32(frame_->ReplyPayload() + offset);
}

// --- Work and motion ---------------------------------------------------------

int32_t CBoard::HMI_StartWork(int32_t mode) {
  if (!frame_) return -2;
  // Modes from kFirstDncMode up stream a file, which needs a path that was set and that opens.
  const bool dnc = mode >= kFirstDncMode;
  if (dnc) {
    if (dncPath_.empty()) return -2;
    // Only a check that the streaming will be able to read it; closed at once.
    std::ifstream file(dncPath_, std::ios::binary);
    if (!file.is_open()) return -2;
  }
  uint8_t payload[5] = {kOpStartWork};
  StoreI32(payload + 1, mode);
  const int32_t result = Send(payload, sizeof payload);
  // The DNC state changes only after the controller accepted the start.
  if (result == 1 && dnc) {
    dncState_ = kDncOpen;
    dncActive_ = 1;
    dncNotReady_ = 0;
  }
  return result;
}

int32_t CBoard::HMI_Stop() {
  if (!frame_) return -2;
  const int32_t result = SendCode(kOpStop);
  // The machine is to stop whatever the controller answered: no more data.
  EndDncWork();
  return result;
}

int32_t CBoard::HMI_PauseWork() { return SendCode(kOpPauseWork); }
int32_t CBoard::HMI_ResumeWork() { return SendCode(kOpResumeWork); }
int32_t CBoard::HMI_DatumAll() { return SendCode(kOpDatumAll); }
int32_t CBoard::HMI_SetLogicPoint() { return SendCode(kOpSetLogicPoint); }
int32_t CBoard::HMI_CancelLogicPoint() { return SendCode(kOpCancelLogicPoint); }

int32_t CBoard::HMI_Datum(uint32_t axis) {
  uint8_t payload[5] = {kOpDatum};
  StoreU32(payload + 1, axis);
  return Send(payload, sizeof payload);
}

int32_t CBoard::HMI_Jog(uint32_t axis, float value) {
  uint8_t payload[9] = {kOpJog};
  StoreU32(payload + 1, axis);
  StoreF32(payload + 5, value);
  return Send(payload, sizeof payload);
}

int32_t CBoard::HMI_FastLine4(const std::array<float, kFastLineValues>& values) {
  // With the operation code, the payload is 1 + 4 × kFastLineValues bytes.
  uint8_t payload[1 + 4 * kFastLineValues] = {kOpFastLine4};
  for (size_t i = 0; i < kFastLineValues; ++i) StoreF32(payload + 1 + 4 * i, values[i]);
  return Send(payload, sizeof payload);
}

int32_t CBoard::HMI_SetLaserMode(uint32_t mode, uint32_t on) {
  uint8_t payload[9] = {kOpSetLaserMode};
  StoreU32(payload + 1, mode);
  StoreU32(payload + 5, on);
  return Send(payload, sizeof payload);
}

int32_t CBoard::HMI_GradualDA(int8_t channel, int32_t start, int32_t end, int32_t fourth) {
  if (!frame_) return -2;
  // The channel must be 1 or 2, and start and end must be in 0..kGradualMax. The fourth value is
  // not checked.
  if (channel != 1 && channel != 2) return -2;
  if (start < 0 || start > kGradualMax || end < 0 || end > kGradualMax) return -2;
  // Layout: the code, the channel, start at 2, end at 6 and fourth at 10, 15 bytes in all.
  uint8_t payload[15] = {kOpGradualDA, static_cast<uint8_t>(channel)};
  StoreI32(payload + 2, start);
  StoreI32(payload + 6, end);
  StoreI32(payload + 10, fourth);
  // payload[14] stays 0.
  return Send(payload, sizeof payload);
}

// --- Settings, outputs, alarms -------------------------------------------------

int32_t CBoard::SetKeyBoardCmdExcuteSrc(uint32_t source) {
  uint8_t payload[5] = {kOpKeyboardSource};
  StoreU32(payload + 1, source);
  return Send(payload, sizeof payload);
}

int32_t CBoard::ClearMachineAlm(uint32_t selector) {
  uint8_t payload[5] = {kOpClearAlarm};
  StoreU32(payload + 1, selector);
  return Send(payload, sizeof payload);
}

int32_t CBoard::SetClientLogicID(uint32_t id) {
  // Only the low byte of the id is sent: 300 goes out as 44.
  const uint8_t payload[2] = {kOpSetClientLogicId, static_cast<uint8_t>(id)};
  return Send(payload, sizeof payload);
}

int32_t CBoard::SetOutputStatus_Bit(uint32_t output, uint8_t state) {
  uint8_t payload[6] = {kOpSetOutputBit};
  StoreU32(payload + 1, output);
  // The state is read as signed: 1..127 sends 1, while 0 and 128..255 send 0.
  payload[5] = static_cast<int8_t>(state) > 0 ? 1 : 0;
  return Send(payload, sizeof payload);
}

int32_t CBoard::SetSystemParam(float value, const char* name) {
  if (!frame_ || !name) return -2;
  // A name longer than kMaxParamName is rejected before anything is copied.
  const size_t n = BoundedLength(name, kMaxParamName);
  if (n > kMaxParamName) return -2;
  uint8_t payload[1 + 4 + kMaxParamName + 1] = {kOpSetSystemParam};
  StoreF32(payload + 1, value);
  std::memcpy(payload + 5, name, n);
  payload[5 + n] = 0;
  // The code, the float, the name and its terminator: "speed" (n = 5) gives 11 bytes.
  return Send(payload, static_cast<int32_t>(n + 6));
}

int32_t CBoard::GetSystemParam(const char* name, uint32_t* value) {
  if (!frame_ || !name) return -2;
  const size_t n = BoundedLength(name, kMaxParamName);
  if (n > kMaxParamName) return -2;
  uint8_t payload[1 + kMaxParamName + 1] = {kOpGetSystemParam};
  std::memcpy(payload + 1, name, n);
  payload[1 + n] = 0;
  // The code, the name and its terminator: n + 2 bytes.
  const int32_t result = Send(payload, static_cast<int32_t>(n + 2));
  // The value is the reply's first word, or 0 when the reply is shorter than 4 bytes.
  if (result == 1 && value) *value = ReplyU32(0);
  return result;
}

// --- Reads -------------------------------------------------------------------

int32_t CBoard::GetAllOfErrorCode(uint32_t* codes) {
  const int32_t result = SendCode(kOpGetErrorCodes);
  if (result == 1 && codes) {
    // The codes start after the reply's first word, one word each.
    for (size_t i = 0; i < kErrorCodeCount; ++i) codes[i] = ReplyU32(4 + 4 * i);
  }
  return result;
}

int32_t CBoard::GetBoardVersion(uint32_t* a, uint32_t* b) {
  // Zeroed first, so a failed request leaves both outputs at 0.
  if (a) *a = 0;
  if (b) *b = 0;
  const int32_t result = SendCode(kOpGetBoardVersion);
  if (result == 1) {
    // The two version words sit at offsets 4 and 8 and are 0 when the reply is too short.
    if (a) *a = ReplyU32(4);
    if (b) *b = ReplyU32(8);
  }
  return result;
}

int32_t CBoard::QueryStatus(uint8_t* out, size_t outCapacity) {
  const uint8_t payload[5] = {kOpQueryStatus, 0, 0, 0, 0};
  const int32_t result = Send(payload, sizeof payload);
  if (result != 1 || !out) return result;
  const size_t length = ReplyLength();
  if (length < 4) return result;
  // N counts itself; it is held to what the reply carries.
  const size_t n = std::clamp<size_t>(LoadU32(frame_->ReplyPayload()), 4, length);
  std::memcpy(out, frame_->ReplyPayload() + 4, std::min(n - 4, outCapacity));
  return result;
}

int32_t CBoard::PrepareStreamWork() { return SendCode(kOpPrepareStreamWork); }

// --- Raw requests --------------------------------------------------------------

int32_t CBoard::Send_Data(int32_t length, const uint8_t* bytes) {
  if (!frame_ || (!bytes && length > 0)) return -2;
  return Send(bytes, length);
}

int32_t CBoard::Read_Data(int32_t length, const uint8_t* bytes, uint8_t* out, size_t outCapacity,
                          size_t* copied) {
  if (copied) *copied = 0;
  if (!frame_ || (!bytes && length > 0)) return -2;
  // The request is copied into the send buffer here, so `out` may alias it.
  const int32_t result = Send(bytes, length);
  if (result != 1 || !out) return result;
  const size_t carried = ReplyLength();
  if (carried < 4) return result;
  // Here the first word counts only the data bytes after it, unlike in QueryStatus. memmove
  // tolerates out overlapping the reply.
  const size_t count = std::min<size_t>({LoadU32(frame_->ReplyPayload()), carried - 4, outCapacity});
  std::memmove(out, frame_->ReplyPayload() + 4, count);
  if (copied) *copied = count;
  return result;
}

// --- Link ----------------------------------------------------------------------

int32_t CBoard::SetLinkType(int32_t type) {
  if (!frame_) return -2;
  // The type is recorded and passed to the channel, and the call reports 1 whatever the channel
  // does.
  linkType_ = type;
  frame_->Channel().SetType(type);
  return 1;
}

int32_t CBoard::GetCurCanUseCommType(uint32_t* mask) {
  if (!frame_) return -2;
  // One scratch list serves both transports, and its contents are thrown away. Bit 1 means a LAN
  // controller was seen, bit 2 a USB one.
  std::array<uint32_t, 2 * kListPairs> pairs{};
  int32_t lan = 0;
  int32_t usb = 0;
  frame_->Channel().ListClients(LINK_LAN, &lan, pairs.data(), kListPairs);
  frame_->Channel().ListClients(LINK_USB, &usb, pairs.data(), kListPairs);
  uint32_t found = 0;
  if (lan > 0) found |= 1u;
  if (usb > 0) found |= 2u;
  if (mask) *mask = found;
  return 1;
}

int32_t CBoard::GetClientNum(int32_t* count) {
  if (!frame_) return -2;
  int32_t local = 0;
  // A null count is redirected to a local, so the channel always has somewhere to write.
  return frame_->Channel().GetClientCount(count ? count : &local);
}

int32_t CBoard::GetClientInfo(int8_t index, uint32_t* serial, int32_t* id) {
  if (!frame_) return -2;
  uint32_t localSerial = 0;
  int32_t localId = 0;
  return frame_->Channel().GetClientByIndex(index, serial ? serial : &localSerial, id ? id : &localId);
}

int32_t CBoard::OpenTarget(uint32_t target) {
  if (!frame_) return -2;
  // The target is recorded before Open, and stays recorded even if Open fails.
  linkTarget_ = target;
  return frame_->Channel().Open(target);
}

// --- DNC work ------------------------------------------------------------------

void CBoard::EndDncWork() {
  // The path is cleared too, so the next DNC start needs a new one.
  dncPath_.clear();
  FreeDncBuffer();
  dncState_ = kDncIdle;
  dncActive_ = 0;
  dncLength_ = 0;
}

bool CBoard::AllocateDncBuffer(size_t bytes) {
  FreeDncBuffer();
  // A zero size leaves no buffer and reports failure. Otherwise the bytes start zeroed.
  if (bytes == 0) return false;
  dncBuffer_.reset(new (std::nothrow) uint8_t[bytes]());
  if (!dncBuffer_) return false;
  dncBufferSize_ = bytes;
  return true;
}

void CBoard::FreeDncBuffer() {
  dncBuffer_.reset();
  dncBufferSize_ = 0;
}

// --- File transfer ---------------------------------------------------------------

void CBoard::SetControllerFileName(const uint8_t* name11) {
  // A null name is ignored, and the first kControllerNameLength bytes are overwritten.
  if (name11) std::memcpy(controllerName_.data(), name11, kControllerNameLength);
}

void CBoard::SetControllerFileNameField(const uint8_t* field40) {
  // Writes kControllerNameField bytes into the same array from its start.
  if (field40) std::memcpy(controllerName_.data(), field40, kControllerNameField);
}

}  // namespace tevo
