/*
 * Binds every controller request code to a lambda. Each lambda reads its arguments at fixed
 * offsets of the slot's data area and calls the board, the file transfer or the link channel.
 * Results are written back into the same area from offset 0, over the request bytes. Handlers
 * wrapped in Plain never set replyLength, so only their return value goes back. The worker uses
 * replyLength only when the result is 1; any other result replaces the payload. So the lengths set
 * on failure paths have no effect.
 */
#include "server/service/BoardCommands.h"

#include <array>
#include <string>

#include "server/controller/Board.h"
#include "server/controller/ByteOrder.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkChannel.h"
#include "server/service/CommandTable.h"
#include "server/service/MessageFormat.h"

namespace tevo {
namespace {

// The text at `offset` of the request: up to its 0 byte, never past the
// request's length (nor the data area).
std::string Text(const CommandContext& c, uint32_t offset) {
  // This clamps the scan to the data area, so a length larger than kSlotDataSize cannot read past
  // the slot. An offset at or beyond the end gives an empty string.
  const uint32_t end = c.length < msg::kSlotDataSize ? c.length : msg::kSlotDataSize;
  std::string text;
  // Stops at the first 0 byte or at the end, so an unterminated text ends with the request's last
  // byte.
  for (uint32_t i = offset; i < end && c.data[i] != 0; ++i) text.push_back(static_cast<char>(c.data[i]));
  return text;
}

// Reinterprets the byte as signed, so 0xFF becomes -1.
int8_t S8(const CommandContext& c, uint32_t offset) { return static_cast<int8_t>(c.U8(offset)); }

// A handler with no reply payload.
CommandHandler Plain(std::function<int32_t(CommandContext&)> run) { return run; }

}  // namespace

void CBoardCommands::Register(CCommandTable& t, CBoard& board, CFileTransfer& files, CLinkChannel& channel) {
  using namespace msg;

  t.Register(CMD_GET_CLIENT_INFO, [&board](CommandContext& c) {
    uint32_t serial = 0;
    int32_t id = 0;
    // Both outputs start at 0 and are stored whatever r is, so the reply never carries stale stack
    // values.
    const int32_t r = board.GetClientInfo(S8(c, 0), &serial, &id);
    StoreU32(c.data, serial);
    StoreU32(c.data + 4, static_cast<uint32_t>(id));
    c.replyLength = 8;
    return r;
  });
  // The library's OpenLink and CloseLink go to the channel directly and
  // leave the board's link target alone.
  t.Register(CMD_OPEN_LINK, Plain([&channel](CommandContext& c) { return channel.Open(c.U32(0)); }));
  // Same argument layout as CMD_OPEN_LINK: one u32 at d+0.
  t.Register(CMD_CLOSE_LINK, Plain([&channel](CommandContext& c) { return channel.Close(c.U32(0)); }));
  t.Register(CMD_SET_LINK_TYPE, Plain([&board](CommandContext& c) { return board.SetLinkType(S8(c, 0)); }));
  t.Register(CMD_GET_BOARD_VERSION, [&board](CommandContext& c) {
    uint32_t a = 0, b = 0;
    const int32_t r = board.GetBoardVersion(&a, &b);
    StoreU32(c.data, a);
    StoreU32(c.data + 4, b);
    c.replyLength = 8;
    return r;
  });
  // The whole request payload, all `length` bytes, is handed to the board as the data to send.
  t.Register(CMD_SEND_DATA,
             Plain([&board](CommandContext& c) { return board.Send_Data(static_cast<int32_t>(c.length), c.data); }));
  t.Register(CMD_READ_DATA, [&board](CommandContext& c) {
    // The answer goes over the request in the data area; the bytes behind it
    // are not cleared.
    const int32_t r = board.Read_Data(static_cast<int32_t>(c.length), c.data, c.data, msg::kMaxReplyPayload);
    // The length is fixed at 800 whatever Read_Data produced.
    c.replyLength = 800;
    return r;
  });
  t.Register(CMD_GET_CUR_CAN_USE_COMM_TYPE, [&board](CommandContext& c) {
    uint32_t mask = 0;
    const int32_t r = board.GetCurCanUseCommType(&mask);
    // The mask is stored only on success; otherwise the worker answers with r alone.
    if (r == 1) {
      StoreU32(c.data, mask);
      c.replyLength = 4;
    }
    return r;
  });
  t.Register(CMD_GET_FILE_NUM, [&files](CommandContext& c) {
    uint32_t first = 0, count = 0;
    const int32_t r = files.GetFileNum(S8(c, 0), &first, &count);
    StoreU32(c.data, first);
    StoreU32(c.data + 4, count);
    c.replyLength = 8;
    return r;
  });
  t.Register(CMD_OPEN_FILE, [&files](CommandContext& c) {
    // Zeroed so that a partial write by a failing call leaves defined bytes.
    std::array<uint8_t, 15> info{};
    const int32_t r = files.Open_File(c.U8(0), c.U8(1), info.data());
    // Copied over the request only on success. The 15-byte length matters only then.
    if (r == 1) std::copy(info.begin(), info.end(), c.data);
    c.replyLength = 15;
    return r;
  });
  t.Register(CMD_DOWNLOAD_FILE,
             Plain([&files](CommandContext& c) { return files.DownloadFile(S8(c, 0), Text(c, 1)); }));
  t.Register(CMD_DELET_FILE, Plain([&files](CommandContext& c) { return files.DeletFile(c.U8(0), c.U8(1)); }));
  t.Register(CMD_DELET_ALL, Plain([&files](CommandContext& c) { return files.DeletAll(c.U8(0)); }));
  t.Register(CMD_UPLOAD_FILE,
             Plain([&files](CommandContext& c) { return files.UploadFile(c.U8(0), c.U8(1), Text(c, 2)); }));
  t.Register(CMD_GET_CLIENT_NUM, [&board](CommandContext& c) {
    int32_t count = 0;
    const int32_t r = board.GetClientNum(&count);
    StoreU32(c.data, static_cast<uint32_t>(count));
    c.replyLength = 4;
    return r;
  });
  t.Register(CMD_SET_CLIENT_LOGIC_ID, Plain([&board](CommandContext& c) { return board.SetClientLogicID(c.U32(0)); }));
  // A u32 at d+0 and a float at f+4.
  t.Register(CMD_JOG, Plain([&board](CommandContext& c) { return board.HMI_Jog(c.U32(0), c.F32(4)); }));
  t.Register(CMD_START_WORK,
             Plain([&board](CommandContext& c) { return board.HMI_StartWork(static_cast<int32_t>(c.U32(0))); }));
  t.Register(CMD_PAUSE_WORK, Plain([&board](CommandContext&) { return board.HMI_PauseWork(); }));
  t.Register(CMD_RESUME_WORK, Plain([&board](CommandContext&) { return board.HMI_ResumeWork(); }));
  t.Register(CMD_STOP, Plain([&board](CommandContext&) { return board.HMI_Stop(); }));
  t.Register(CMD_DATUM_ALL, Plain([&board](CommandContext&) { return board.HMI_DatumAll(); }));
  t.Register(CMD_DATUM, Plain([&board](CommandContext& c) { return board.HMI_Datum(c.U32(0)); }));
  t.Register(CMD_SET_LASER_MODE,
             Plain([&board](CommandContext& c) { return board.HMI_SetLaserMode(c.U32(0), c.U32(4)); }));
  t.Register(CMD_SET_LOGIC_POINT, Plain([&board](CommandContext&) { return board.HMI_SetLogicPoint(); }));
  t.Register(CMD_FAST_LINE4, Plain([&board](CommandContext& c) {
               std::array<float, CBoard::kFastLineValues> v{};
               // Value i comes from f+4i, so value 2 is read at f+8.
               for (uint32_t i = 0; i < v.size(); ++i) v[i] = c.F32(4 * i);
               return board.HMI_FastLine4(v);
             }));
  t.Register(CMD_SET_SYSTEM_PARAM, Plain([&board](CommandContext& c) {
               // The name is kept in a local so that its c_str pointer stays valid through the
               // call. The float at f+0 precedes it.
               const std::string name = Text(c, 4);
               return board.SetSystemParam(c.F32(0), name.c_str());
             }));
  t.Register(CMD_SET_OUTPUT_STATUS_BIT,
             Plain([&board](CommandContext& c) { return board.SetOutputStatus_Bit(c.U32(0), c.U8(4)); }));
  t.Register(CMD_GET_SYSTEM_PARAM, [&board](CommandContext& c) {
    const std::string name = Text(c, 0);
    uint32_t value = 0;
    const int32_t r = board.GetSystemParam(name.c_str(), &value);
    // On failure the value is not written and the 4-byte length is ignored.
    if (r == 1) StoreU32(c.data, value);
    c.replyLength = 4;
    return r;
  });
  t.Register(CMD_SET_KEYBOARD_CMD_EXCUTE_SRC,
             Plain([&board](CommandContext& c) { return board.SetKeyBoardCmdExcuteSrc(c.U32(0)); }));
  t.Register(CMD_START_DNC_WORK, Plain([&files](CommandContext& c) { return files.HMI_StartDNCWork(Text(c, 0)); }));
  t.Register(CMD_CLEAR_MACHINE_ALM, Plain([&board](CommandContext& c) { return board.ClearMachineAlm(c.U32(0)); }));
  t.Register(CMD_GET_ALL_OF_ERROR_CODE, [&board](CommandContext& c) {
    // Zero-initialised, and copied out in order at d+0, d+4 and onward only when r is 1.
    std::array<uint32_t, CBoard::kErrorCodeCount> codes{};
    const int32_t r = board.GetAllOfErrorCode(codes.data());
    if (r == 1)
      for (size_t i = 0; i < codes.size(); ++i) StoreU32(c.data + 4 * i, codes[i]);
    c.replyLength = 80;
    return r;
  });
  t.Register(CMD_START_WORK_WHILE_DOWNLOAD, Plain([&files](CommandContext& c) {
               // A u32 at d+0, then the text from s+4.
               return files.HMI_StartWorkWhileDownload(c.U32(0), Text(c, 4));
             }));
  // Arguments are bytes at b+0 and b+4, then u32 values at d+8 and d+12. They are all read before
  // the call writes file bytes from d+4 over them.
  t.Register(CMD_READ_FILE_DATA, [&files](CommandContext& c) {
    uint32_t count = 0;
    // The data goes behind the count at d+0; at most what the reply can carry.
    const int32_t r = files.ReadFileData(c.U8(0), c.U8(4), c.U32(8), static_cast<int32_t>(c.U32(12)), c.data + 4,
                                         msg::kMaxReplyPayload - 4, &count);
    // The count goes in last at d+0. For example, 100 bytes read gives a reply length of 104.
    StoreU32(c.data, count);
    c.replyLength = 4 + count;
    return r;
  });
  t.Register(CMD_GRADUAL_DA, Plain([&board](CommandContext& c) {
               // A signed byte at b+0, then three signed words at d+4, d+8 and d+12.
               return board.HMI_GradualDA(S8(c, 0), c.I32(4), c.I32(8), c.I32(12));
             }));
  t.Register(CMD_CANCEL_LOGIC_POINT, Plain([&board](CommandContext&) { return board.HMI_CancelLogicPoint(); }));
}

}  // namespace tevo
