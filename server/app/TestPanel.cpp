/*
 * Maps window buttons, file dialogs and jog presses onto CBoard, CFileTransfer and CLinkChannel
 * calls, each wrapped by Locked so that it runs while a CBoardLock::Guard is held. Results become
 * fixed success or failure lines for the log sink, and Log runs only after the guard is gone, so a
 * slow sink never holds the board lock. The static helpers pick a download's file type from the
 * path's extension and format the 15-byte file records that the listing reads.
 */
#include "server/app/TestPanel.h"

#include <array>
#include <cstdio>
#include <vector>

#include "server/app/ShellInput.h"
#include "server/controller/Board.h"
#include "server/controller/FileTransfer.h"
#include "server/controller/LinkChannel.h"
#include "server/service/BoardLock.h"

namespace tevo {
namespace {

constexpr float kJogDistance = 99999.0f;
// The file type the panel's file buttons work on (work files).
constexpr uint8_t kWorkType = 2;

// Appends one byte of a controller name as UTF-8. Controller names are 8.3
// names in a single-byte code page; bytes above 0x7F are taken as Latin-1 so
// that no byte is lost and the log stays valid text.
void AppendByte(std::string& out, uint8_t byte) {
  // Bytes above 0x7F become two UTF-8 bytes: for example, 0xE9 gives 0xC0|3 = 0xC3 and then
  // 0x80|0x29 = 0xA9.
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
}

int32_t LoadI32(const uint8_t* p) {
  // Little-endian: the bytes 10 27 00 00 give 0x2710 = 10000.
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

CTestPanel::CTestPanel(CBoardLock& lock, CBoard& board, CFileTransfer& files, CLinkChannel& channel,
                       LogSink log)
    : lock_(lock), board_(board), files_(files), channel_(channel), log_(std::move(log)) {}

// The guard lives only for the call, so the lambda's result is handed back after the lock is
// released, and callers log outside it.
template <typename Call>
int32_t CTestPanel::Locked(Call&& call) {
  CBoardLock::Guard hold(lock_);
  return call();
}

bool CTestPanel::Click(int controlId) {
  switch (controlId) {
    case ctl::kLinkTypes:
      LinkTypes();
      return true;
    case ctl::kUsbLink:
      OpenLink(LINK_USB, 1, "USB链接成功\r\n", "USB链接失败\r\n");
      return true;
    case ctl::kLanLink:
      OpenLink(LINK_LAN, 1, "网络链接成功\r\n", "网络链接失败\r\n");
      return true;
    case ctl::kFileList:
      ListFiles();
      return true;
    case ctl::kDeleteFile: {
      // Delete and close run under one hold, and only the delete's result picks the log line.
      const int32_t r = Locked([this] {
        const int32_t deleted = files_.DeletFile(kWorkType, 1);
        files_.FileClose(kWorkType, 2);
        return deleted;
      });
      Log(r == 1 ? "del File Success\r\n" : "del File  fail\r\n");
      return true;
    }
    case ctl::kDeleteAll: {
      const int32_t r = Locked([this] {
        const int32_t deleted = files_.DeletAll(kWorkType);
        files_.FileClose(kWorkType, 2);
        return deleted;
      });
      Log(r == 1 ? "del All File Success\r\n" : "del all File  fail\r\n");
      return true;
    }
    case ctl::kHome:
      // Home, start and stop log nothing; their results are dropped.
      Locked([this] { return board_.HMI_DatumAll(); });
      return true;
    case ctl::kStart:
      Locked([this] { return board_.HMI_StartWork(1); });
      return true;
    case ctl::kStop:
      Locked([this] { return board_.HMI_Stop(); });
      return true;
    case ctl::kGradualDa: {
      const int32_t r = Locked([this] { return board_.HMI_GradualDA(1, 2000, 5000, 100); });
      Log(r == 1 ? "HMI_GradualDA- OK\r\n" : "HMI_GradualDA - failed\r\n");
      return true;
    }
    case ctl::kCloseFile: {
      // The close gives 1 when the controller closed the file.
      const int32_t r = Locked([this] { return files_.FileClose(kWorkType, 2); });
      Log(r == 1 ? "file 2 is safe closed\r\n" : "file2 closed fail\r\n");
      return true;
    }
    case ctl::kClearAlarm: {
      const int32_t r = Locked([this] { return board_.ClearMachineAlm(1); });
      Log(r == 1 ? "HMI_ClearAlmFlag- OK\r\n" : "HMI_ClearAlmFlag - failed\r\n");
      return true;
    }
    case ctl::kErrorCodes: {
      // The codes are read into a zeroed local array and then dropped; only the call's result is
      // logged.
      std::array<uint32_t, CBoard::kErrorCodeCount> codes{};
      const int32_t r = Locked([this, &codes] { return board_.GetAllOfErrorCode(codes.data()); });
      Log(r == 1 ? "HMI_GetAllOfErrorCode- OK\r\n" : "HMI_GetAllOfErrorCode - failed\r\n");
      return true;
    }
    case ctl::kClientNum:
      ListClients();
      return true;
    case ctl::kClient1:
      OpenLink(LINK_USB, 1, "Client1 is Open OK\r\n", "Client1 is Open faild\r\n");
      return true;
    case ctl::kClient2:
      OpenLink(LINK_USB, 2, "Client2 is Open OK\r\n", "Client2 is Open faild\r\n");
      return true;
    // Unknown ids report false, with no lock taken and nothing logged.
    default:
      return false;
  }
}

void CTestPanel::FileChosen(int controlId, const std::string& path) {
  switch (controlId) {
    case ctl::kDownload: {
      const int type = DownloadType(path);
      // Extensions outside the DownloadType table end the call silently, before any lock is taken.
      if (type < 0) return;
      // The download reports through its own step events and the progress
      // dialog; the panel logs nothing of its own.
      Locked([this, type, &path] { return files_.DownloadFile(static_cast<int8_t>(type), path); });
      return;
    }
    case ctl::kDnc:
      // DNC work accepts only files whose extension upper-cases to WKF, so x.wkf passes and x.txt
      // is ignored.
      if (UpperExtension(path) != "WKF") return;
      Locked([this, &path] { return files_.HMI_StartDNCWork(path); });
      return;
    case ctl::kWorkWhileDownload: {
      if (UpperExtension(path) != "WKF") return;
      const int32_t r = Locked([this, &path] { return files_.HMI_StartWorkWhileDownload(0, path); });
      Log(r == 1 ? "work is done！\r\n" : "work is failed\r\n");
      return;
    }
    default:
      return;
  }
}

void CTestPanel::JogPressed(int button) {
  CBoardLock::Guard hold(lock_);
  // The lock is held for the whole switch; an unknown button number still takes it and then does
  // nothing.
  switch (button) {
    case ctl::kJogUp: board_.HMI_Jog(1, kJogDistance); break;
    case ctl::kJogDown: board_.HMI_Jog(1, -kJogDistance); break;
    case ctl::kJogLeft: board_.HMI_Jog(0, kJogDistance); break;
    case ctl::kJogRight: board_.HMI_Jog(0, -kJogDistance); break;
    default: break;
  }
}

void CTestPanel::JogReleased() {
  // Any release calls HMI_Stop, whichever button was pressed.
  Locked([this] { return board_.HMI_Stop(); });
}

void CTestPanel::Reopen(uint32_t target) {
  Locked([this, target] { return board_.OpenTarget(target); });
}

void CTestPanel::LinkTypes() {
  uint32_t mask = 0;
  Locked([this, &mask] { return board_.GetCurCanUseCommType(&mask); });
  // Bit 0 of the mask marks the network link as usable and bit 1 the USB link; both lines can
  // appear.
  if (mask & 1) Log("网络链接可用\r\n");
  if (mask & 2) Log("USB链接可用\r\n");
}

void CTestPanel::OpenLink(int32_t type, uint32_t target, const char* ok, const char* failed) {
  const int32_t r = Locked([this, type, target] {
    // Setting the link type and opening happen under one hold, so no other lock holder can change
    // the type between them.
    board_.SetLinkType(type);
    return static_cast<int32_t>(channel_.Open(target));
  });
  Log(r == 1 ? ok : failed);
}

void CTestPanel::ListFiles() {
  // The listing holds the lock throughout; the lines are written after it.
  std::vector<std::string> lines;
  uint32_t count = 0;
  {
    CBoardLock::Guard hold(lock_);
    uint32_t first = 0;
    // Only count is used from this call; first is read and ignored.
    files_.GetFileNum(5, &first, &count);
    // Indexes start at 1 and stop at 0xFF because they are passed as uint8_t. A record that fails
    // to open is skipped, so fewer lines than the logged count may follow.
    for (uint32_t index = 1; index <= count && index <= 0xFF; ++index) {
      std::array<uint8_t, 15> record{};
      if (files_.Open_File(kWorkType, static_cast<uint8_t>(index), record.data()) == 1) {
        lines.push_back(FileLine(record.data()));
      }
    }
  }
  char head[64];
  std::snprintf(head, sizeof head, "在控制卡中发现%d个文件\r\n", static_cast<int>(count));
  Log(head);
  for (const std::string& line : lines) Log(line);
}

void CTestPanel::ListClients() {
  int32_t count = 0;
  const int32_t r = Locked([this, &count] {
    board_.SetLinkType(LINK_USB);
    return board_.GetClientNum(&count);
  });
  Log(r == 1 ? "GetClientNum- OK\r\n" : "GetClientNum - failed\r\n");
  // With count below 1, whether from a failure or from no clients, only the result line is logged.
  if (count < 1) return;
  char line[96];
  std::snprintf(line, sizeof line, "Find %d Client\r\n", static_cast<int>(count));
  Log(line);
  // Indexes stop at 0x7F to fit int8_t. Each client query takes the lock on its own, so other work
  // may run between them, and the log numbers clients from 1.
  for (int32_t index = 0; index < count && index <= 0x7F; ++index) {
    uint32_t serial = 0;
    int32_t id = 0;
    Locked([this, index, &serial, &id] { return board_.GetClientInfo(static_cast<int8_t>(index), &serial, &id); });
    std::snprintf(line, sizeof line, "Client%d's Sn:0x%x, ID:%d\r\n", static_cast<int>(index + 1),
                  static_cast<unsigned>(serial), static_cast<int>(id));
    Log(line);
  }
}

std::string CTestPanel::UpperExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // A dot before the last separator belongs to a directory, so a.b/file returns an empty
  // extension.
  if (dot == std::string::npos || dot < nameStart) return "";
  // Everything after the last dot is kept, so x.tar.wkf gives WKF and a trailing dot gives an
  // empty string.
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ext;
}

int CTestPanel::DownloadType(const std::string& path) {
  static constexpr struct {
    const char* ext;
    int type;
  } kTypes[] = {{"WKF", 2}, {"PRG", 0}, {"CFG", 1}, {"INI", 3}, {"BIN", 5}, {"TQF", 4}, {"HMI", 9}};
  const std::string ext = UpperExtension(path);
  for (const auto& t : kTypes) {
    if (ext == t.ext) return t.type;
  }
  return -1;
}

std::string CTestPanel::FileLine(const uint8_t* record15) {
  // The name is the record's first 11 bytes, ending early at a 0 byte.
  std::string name;
  // A name that fills every byte has no terminator and stops at kControllerNameLength.
  for (size_t i = 0; i < CBoard::kControllerNameLength && record15[i] != 0; ++i) AppendByte(name, record15[i]);
  char size[32];
  // The size is the signed little-endian value in bytes 11 to 14.
  std::snprintf(size, sizeof size, "%d", static_cast<int>(LoadI32(record15 + 11)));
  return "Name:" + name + " size:" + size + "\r\n";
}

}  // namespace tevo
