#pragma once
// The message format between the client library and the server: window
// titles, request and reply codes, the record that carries them, and the limits.
// Both the library and the server are built from these definitions.

#include <cstdint>

namespace tevo::msg {

// Window titles.
inline constexpr const char kServerWindowTitle[] = "TEVO-Server";
inline constexpr const char kClientWindowTitle[] = "TEVO_DLL_WND";

// Reply codes (server to library).
inline constexpr uint32_t REPLY_OK = 0x33000002;
inline constexpr uint32_t REPLY_FAIL = 0x33000003;
inline constexpr uint32_t REPLY_ERROR = 0x33000004;
inline constexpr uint32_t PUSH_STATUS = 0x33010001;
inline constexpr uint32_t REPLY_STATUS_LEN = 0x33010002;
// Extension: the percentage of the transfer in progress, pushed as it
// changes (u32 0..100; length 4). Like PUSH_STATUS it is never a reply.
inline constexpr uint32_t PUSH_PROGRESS = 0x33010003;

// Handshake request sent by InitBoard.
inline constexpr uint32_t REQ_HELLO = 0x33010100;

// Request codes (library to server).
inline constexpr uint32_t CMD_GET_CLIENT_INFO = 0x10001;
inline constexpr uint32_t CMD_OPEN_LINK = 0x10002;
inline constexpr uint32_t CMD_CLOSE_LINK = 0x10003;
inline constexpr uint32_t CMD_SET_LINK_TYPE = 0x10004;
inline constexpr uint32_t CMD_GET_BOARD_VERSION = 0x10005;
inline constexpr uint32_t CMD_GET_SERVER_VERSION = 0x10006;
inline constexpr uint32_t CMD_SEND_DATA = 0x10007;
inline constexpr uint32_t CMD_READ_DATA = 0x10008;
inline constexpr uint32_t CMD_GET_CUR_CAN_USE_COMM_TYPE = 0x10009;
inline constexpr uint32_t CMD_GET_FILE_NUM = 0x1000A;
inline constexpr uint32_t CMD_OPEN_FILE = 0x1000B;
inline constexpr uint32_t CMD_DOWNLOAD_FILE = 0x1000C;
inline constexpr uint32_t CMD_DELET_FILE = 0x1000D;
inline constexpr uint32_t CMD_DELET_ALL = 0x1000E;
inline constexpr uint32_t CMD_UPLOAD_FILE = 0x1000F;
inline constexpr uint32_t CMD_GET_CLIENT_NUM = 0x10010;
inline constexpr uint32_t CMD_SET_CLIENT_LOGIC_ID = 0x10011;
inline constexpr uint32_t CMD_JOG = 0x20002;
inline constexpr uint32_t CMD_START_WORK = 0x20003;
inline constexpr uint32_t CMD_PAUSE_WORK = 0x20004;
inline constexpr uint32_t CMD_RESUME_WORK = 0x20005;
inline constexpr uint32_t CMD_STOP = 0x20006;
inline constexpr uint32_t CMD_DATUM_ALL = 0x20007;
inline constexpr uint32_t CMD_DATUM = 0x20008;
inline constexpr uint32_t CMD_SET_LASER_MODE = 0x2000A;
inline constexpr uint32_t CMD_SET_LOGIC_POINT = 0x2000B;
inline constexpr uint32_t CMD_FAST_LINE4 = 0x2000D;
inline constexpr uint32_t CMD_SET_SYSTEM_PARAM = 0x2000E;
inline constexpr uint32_t CMD_SET_OUTPUT_STATUS_BIT = 0x2000F;
inline constexpr uint32_t CMD_GET_SYSTEM_PARAM = 0x20010;
inline constexpr uint32_t CMD_SET_KEYBOARD_CMD_EXCUTE_SRC = 0x20011;
inline constexpr uint32_t CMD_START_DNC_WORK = 0x20012;
inline constexpr uint32_t CMD_CLEAR_MACHINE_ALM = 0x20013;
inline constexpr uint32_t CMD_GET_ALL_OF_ERROR_CODE = 0x20014;
inline constexpr uint32_t CMD_START_WORK_WHILE_DOWNLOAD = 0x20015;
inline constexpr uint32_t CMD_READ_FILE_DATA = 0x20016;
inline constexpr uint32_t CMD_GRADUAL_DA = 0x20017;
inline constexpr uint32_t CMD_CANCEL_LOGIC_POINT = 0x3000C;

// Status codes kept by the library as its last status.
inline constexpr uint32_t ERR_NO_SERVER = 0x10001100;
inline constexpr uint32_t ERR_REPLY_TIMEOUT = 0x10001102;
inline constexpr uint32_t ERR_NO_LINK = 0x10001103;

// Limits.
inline constexpr uint32_t kStatusBlockSize = 100;   // the controller's status record
inline constexpr uint32_t kStatusValidOffset = 7;   // STATUS_VALID byte, written by the server
inline constexpr uint32_t kMaxRequestPayload = 1024;
inline constexpr uint32_t kSlotDataSize = 1024;
inline constexpr uint32_t kMaxReplyPayload = kSlotDataSize - kStatusBlockSize;  // 924
inline constexpr uint32_t kVersionReplySize = 4 + kStatusBlockSize;             // 104
inline constexpr uint32_t kClientStatusAreaSize = 4048;
inline constexpr uint32_t kProgressPushSize = 4;  // PUSH_PROGRESS: u32 percent

// The unit of every exchange in both directions (code, payload length, payload).
struct RequestRecord {
  uint32_t code = 0;
  uint32_t length = 0;
  const void* data = nullptr;
};

}  // namespace tevo::msg
