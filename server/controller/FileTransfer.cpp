#include "server/controller/FileTransfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/FileReplacement.h"
#include "server/controller/Board.h"
#include "server/controller/ByteOrder.h"
#include "server/controller/ControllerFileName.h"
#include "server/controller/LinkChannel.h"
#include "server/controller/LinkFrame.h"
#include "server/controller/StatusBlock.h"

namespace tevo {
namespace {

constexpr uint8_t kClassCreate = 128;
constexpr uint8_t kClassClose = 130;
constexpr uint8_t kClassOpen = 131;
constexpr uint8_t kClassChecksum = 133;
constexpr uint8_t kClassDelete = 135;
constexpr uint8_t kClassDeleteAll = 136;
constexpr uint8_t kClassCount = 137;
constexpr uint8_t kOpUploadBegin = 27;
constexpr uint8_t kOpUploadStart = 28;
constexpr uint8_t kOpReadFileData = 38;
constexpr int32_t kUploadBlock = 512;
constexpr int64_t kLanChunk = 1024;
constexpr int64_t kUsbChunk = 512;
// The picture's path is formed in a buffer of 300 characters.
constexpr size_t kMaxPicturePath = 299;
constexpr int32_t kReadFileDataMax = 512;
constexpr int kPictureType = 6;
constexpr int kWorkType = 2;
constexpr int kDncType = 8;

// Hides the progress window on every way out of a download.
class CProgressShown {
 public:
  CProgressShown(IProgressSink* sink, bool show) : sink_(show ? sink : nullptr) {
    if (sink_) {
      sink_->Show();
      sink_->Percent(0);
    }
  }
  ~CProgressShown() {
    if (sink_) sink_->Hide();
  }
  void Percent(int p) {
    if (sink_) sink_->Percent(p);
  }

 private:
  IProgressSink* sink_;
};

}  // namespace

CFileTransfer::CFileTransfer(CBoard& board, const CStatusBlock& status) : board_(board), status_(status) {}

std::atomic<int32_t>& CFileTransfer::CancelFlag() {
  static std::atomic<int32_t> flag{0};
  return flag;
}

int32_t CFileTransfer::DownloadFile(int8_t type, const std::string& path) {
  // The head of a DNC work only: its first 500 bytes.
  return Download(type, path, type == kDncType ? kDncHeadLimit : -1, type != kDncType);
}

int32_t CFileTransfer::DownloadFileLimited(int8_t type, const std::string& path, int64_t limit, bool show) {
  return Download(type, path, limit < 0 ? 0 : limit, show);
}

int32_t CFileTransfer::Download(int8_t type, const std::string& path, int64_t limit, bool show) {
  CLinkFrame* frame = board_.Frame();
  if (!frame) return -2;
  uint8_t name[CControllerFileName::kFieldSize];
  std::memcpy(name, board_.ControllerFileName(), sizeof name);
  const int named = CControllerFileName::Make(type, path, name);
  board_.SetControllerFileName(name);  // the 11 name bytes; the rest of the field is unused
  if (named != CControllerFileName::kOk) return -2;

  std::ifstream file(path, std::ios::binary);
  if (!file) return -1;
  board_.SetDncPath(type == kDncType ? std::filesystem::path(path) : std::filesystem::path());
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0) return -1;
  int64_t length = std::min<int64_t>(size, INT32_MAX);
  if (limit >= 0) length = std::min<int64_t>(length, limit);
  file.seekg(0, std::ios::beg);
  // A file that cannot be read is refused before the controller is asked.
  if (length > 0 && file.peek() == std::ifstream::traits_type::eof()) return -1;

  Notify(kEventCreate);
  if (FileCreate(board_.ControllerFileName(), static_cast<uint32_t>(length)) != 1) return -9;
  Notify(kEventCreated);

  {
    CProgressShown progress(progress_, show);
    CancelFlag().store(0);
    const int64_t chunk = board_.LinkType() == LINK_LAN ? kLanChunk : kUsbChunk;
    // The file is read chunk by chunk as it is sent: a large file costs no
    // more memory than one chunk.
    std::array<uint8_t, kLanChunk> piece;
    int lastPercent = 0;
    for (int64_t sent = 0; sent < length; sent += chunk) {
      const int percent = static_cast<int>(static_cast<double>(sent) * 100.0 / static_cast<double>(length));
      if (percent != lastPercent) {
        progress.Percent(percent);
        lastPercent = percent;
      }
      const int64_t n = std::min(chunk, length - sent);
      // A file cut short under the download cannot be sent whole: a failed chunk.
      if (!file.read(reinterpret_cast<char*>(piece.data()), n)) return -9;
      uint32_t sum = board_.DownloadChecksum();
      for (int64_t i = 0; i < n; ++i) sum += piece[static_cast<size_t>(i)];
      board_.SetDownloadChecksum(sum);
      const int32_t acked = frame->SendChunkAwaitAck(static_cast<int32_t>(n), piece.data());
      if (acked != 1 || CancelFlag().load() != 0) return -9;
    }
  }
  file.close();
  Notify(kEventClosing);
  return FileClose(static_cast<uint8_t>(type), 1);
}

int32_t CFileTransfer::FileCreate(const uint8_t* name11, uint32_t length) {
  CLinkFrame* frame = board_.Frame();
  if (!frame) return -2;
  board_.SetDownloadChecksum(0);
  uint8_t payload[15];
  std::memcpy(payload, name11, 11);
  StoreU32(payload + 11, length);
  frame->BuildFrame(sizeof payload, payload, kClassCreate);
  if (frame->Exchange() != 0) return -4;
  return frame->TakeReplyFlag() != 0 ? -1 : 1;
}

int32_t CFileTransfer::FileClose(uint8_t type, uint8_t mode) {
  CLinkFrame* frame = board_.Frame();
  if (!frame) return -2;
  uint8_t sum[4];
  StoreU32(sum, board_.DownloadChecksum());
  frame->BuildFrame(sizeof sum, sum, kClassChecksum);
  // Its result is not looked at: after a link failure here the close below
  // fails at once.
  frame->Exchange();
  frame->TakeReplyFlag();
  const uint8_t payload[2] = {type, mode};
  frame->BuildFrame(sizeof payload, payload, kClassClose);
  if (frame->Exchange() != 0) return -4;
  return frame->TakeReplyFlag() != 0 ? -1 : 1;
}

int32_t CFileTransfer::UploadFile(uint8_t type, uint8_t index, const std::string& path) {
  CLinkFrame* frame = board_.Frame();
  if (!frame) return -2;
  // The upload is written to a file beside the PC file and takes its place
  // only when the whole file came: a refused or broken upload leaves the PC
  // file as it was, and no part of a file behind. That file is made before
  // the controller is asked: once asked, it sends the file's blocks and
  // waits for each acknowledgement, so an upload given up at that point would
  // leave it mid-transfer and the next requests unanswered.
  CFileReplacement file;
  if (file.Begin(path) != REPLACE_OK) return -1;
  const uint8_t begin[3] = {kOpUploadBegin, type, index};
  int32_t result = frame->SendCommand(sizeof begin, begin);
  if (result == -1) return -11;
  if (result != 1) return result;
  const uint32_t size = frame->ReplyLength() >= 8 ? LoadU32(frame->ReplyPayload() + 4) : 0;
  const uint8_t start[1] = {kOpUploadStart};
  result = frame->SendCommand(sizeof start, start);
  if (result != 1) return result;

  // One reception may bring up to 1400 bytes beyond the block.
  std::array<uint8_t, kUploadBlock + CLinkChannel::kReceiveCapacity> block;
  bool written = true;
  for (uint32_t received = 0; received < size;) {
    const int32_t n = static_cast<int32_t>(std::min<uint32_t>(kUploadBlock, size - received));
    if (frame->ReceiveCount(n, block.data()) != 1) return -4;
    // A block that cannot be written is still taken, so that the controller
    // ends its upload in step; the upload then fails as a whole.
    if (written) written = file.Write(block.data(), static_cast<size_t>(n)) == REPLACE_OK;
    received += static_cast<uint32_t>(n);
  }
  if (!written || file.Commit() != REPLACE_OK) return -1;
  return 1;
}

int32_t CFileTransfer::SmallRequest(uint8_t cls, const uint8_t* payload, int32_t length) {
  CLinkFrame* frame = board_.Frame();
  if (!frame) return -2;
  frame->BuildFrame(length, payload, cls);
  if (frame->Exchange() != 0) return -1;
  return frame->TakeReplyFlag() != 0 ? -3 : 1;
}

int32_t CFileTransfer::DeletFile(uint8_t type, uint8_t index) {
  const uint8_t payload[2] = {type, index};
  return SmallRequest(kClassDelete, payload, sizeof payload);
}

int32_t CFileTransfer::DeletAll(uint8_t type) { return SmallRequest(kClassDeleteAll, &type, 1); }

int32_t CFileTransfer::GetFileNum(int8_t type, uint32_t* first, uint32_t* count) {
  const uint8_t payload[1] = {static_cast<uint8_t>(type)};
  const int32_t result = SmallRequest(kClassCount, payload, 1);
  if (result != 1) return result;
  const CLinkFrame& frame = *board_.Frame();
  // Bytes the reply did not carry read as 0.
  const int32_t length = frame.ReplyLength();
  if (first) *first = length > 6 ? frame.ReplyPayload()[6] : 0;
  if (count) *count = length > 7 ? frame.ReplyPayload()[7] : 0;
  return 1;
}

int32_t CFileTransfer::Open_File(uint8_t type, uint8_t index, uint8_t* out15) {
  const uint8_t payload[2] = {type, index};
  const int32_t result = SmallRequest(kClassOpen, payload, sizeof payload);
  if (result != 1) return result;
  if (out15) {
    const CLinkFrame& frame = *board_.Frame();
    const size_t carried = static_cast<size_t>(std::clamp(frame.ReplyLength(), 0, 15));
    std::memset(out15, 0, 15);
    std::memcpy(out15, frame.ReplyPayload(), carried);
  }
  return 1;
}

int32_t CFileTransfer::ReadFileData(uint8_t a, uint8_t b, uint32_t offset, int32_t length, uint8_t* out,
                                    size_t outCapacity, uint32_t* count) {
  if (count) *count = 0;
  CLinkFrame* frame = board_.Frame();
  if (!frame) return -2;
  if (length > kReadFileDataMax) length = kReadFileDataMax;
  uint8_t payload[11] = {kOpReadFileData, a, b};
  StoreU32(payload + 3, offset);
  StoreU32(payload + 7, static_cast<uint32_t>(length));
  const int32_t result = frame->SendCommand(sizeof payload, payload);
  if (result != 1) return result;
  const int32_t replyLength = frame->ReplyLength();
  if (replyLength < 4) return 1;
  // No more than the controller announced, the reply carries and `out` holds.
  size_t n = LoadU32(frame->ReplyPayload());
  n = std::min(n, static_cast<size_t>(replyLength - 4));
  n = std::min(n, out ? outCapacity : 0);
  if (n > 0) std::memcpy(out, frame->ReplyPayload() + 4, n);
  if (count) *count = static_cast<uint32_t>(n);
  return 1;
}

int32_t CFileTransfer::HMI_StartDNCWork(const std::string& path) {
  DownloadFile(kDncType, path);
  // Refused with -2 by HMI_StartWork when the download did not set the path.
  return board_.HMI_StartWork(CBoard::kFirstDncMode);
}

std::string CFileTransfer::PictureOf(const std::string& path, size_t dot) {
  // The work file's name with the extension BMP; on a file system that tells
  // letter cases apart, the picture may be called .bmp as well.
  const std::string base = path.substr(0, std::min<size_t>(dot + 1, kMaxPicturePath - 3));
  const std::string upper = base + "BMP";
  const std::string lower = base + "bmp";
  std::error_code ec;
  if (std::filesystem::exists(upper, ec)) return upper;
  if (std::filesystem::exists(lower, ec)) return lower;
  return upper;
}

int32_t CFileTransfer::HMI_StartWorkWhileDownload(uint32_t flag, const std::string& path) {
  if (!board_.Frame()) return -2;
  if (status_.FirstWord() & kBusyMask) return -1;
  // A work file has an extension: without one neither the picture's name nor
  // the controller file name can be formed.
  const size_t separator = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return -2;
  if (flag == 0) DownloadFile(kPictureType, PictureOf(path, dot));
  DownloadFileLimited(kWorkType, path, kWorkWhileDownloadHead, false);
  board_.PrepareStreamWork();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  board_.SetDncPath(std::filesystem::path(path));
  return board_.HMI_StartWork(static_cast<int32_t>(flag + 5));
}

}  // namespace tevo
