#pragma once
// The controller's files: naming, listing, inspecting and deleting them,
// downloading a PC file in acknowledged chunks, uploading a controller file
// to a PC file, reading part of one, and preparing the two kinds of streamed
// work (DNC work and work while downloading) whose data the worker streams.
//
// Results (i32): see each operation. Every operation that sends something
// gives -2 first when the board has no link frame.
//
// Thread rules: every call runs with the board lock held by the caller. The
// transfer-cancel flag may be set from any thread (the progress window's
// Cancel button).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tevo {

class CBoard;
class CStatusBlock;

// Where a download shows its progress (the progress window, later). Called on
// the transferring thread.
class IProgressSink {
 public:
  virtual ~IProgressSink() = default;
  virtual void Show() = 0;
  virtual void Percent(int percent) = 0;
  virtual void Hide() = 0;
};

class CFileTransfer {
 public:
  // MSG_CMD_DONE event codes of a download's steps.
  static constexpr uint32_t kEventCreate = 0x80;
  static constexpr uint32_t kEventCreated = 0x81;
  static constexpr uint32_t kEventClosing = 0x82;
  static constexpr int32_t kDncHeadLimit = 500;          // bytes of a DNC work kept on the controller
  static constexpr int32_t kWorkWhileDownloadHead = 2048; // bytes of a work file sent before streaming
  static constexpr uint32_t kBusyMask = 0x11;             // status bits that refuse work while downloading

  CFileTransfer(CBoard& board, const CStatusBlock& status);

  // Progress of downloads; null shows nothing (the headless server).
  void SetProgressSink(IProgressSink* sink) { progress_ = sink; }
  // Receives the step events (0x80, 0x81, 0x82); the server posts them to
  // its main window as MSG_CMD_DONE.
  void SetEventNotifier(std::function<void(uint32_t event)> notifier) { notify_ = std::move(notifier); }
  // The transfer-cancel flag: set to 0 before a download's data loop; a 1
  // ends the download with -9 after the chunk in flight.
  static std::atomic<int32_t>& CancelFlag();

  // 1 done; -2 name refused; -1 PC file cannot be opened; -9 create refused
  // or failed, a chunk failed, or cancelled; -1 or -4 from the final close.
  int32_t DownloadFile(int8_t type, const std::string& path);
  // As DownloadFile, with at most `limit` bytes of the file (every type) and
  // progress shown only when `show`.
  int32_t DownloadFileLimited(int8_t type, const std::string& path, int64_t limit, bool show);
  // 1; -1 refused; -4 link failure. Resets the download checksum.
  int32_t FileCreate(const uint8_t* name11, uint32_t length);
  // Sends the checksum, then closes. 1; -1 refused; -4 link failure.
  int32_t FileClose(uint8_t type, uint8_t mode);
  // 1 done; -11 upload begin refused; -4 link failure or a block missing; -1
  // upload start refused or the PC file cannot be created or written. The PC
  // file is replaced only on 1; on every other result it is as it was.
  int32_t UploadFile(uint8_t type, uint8_t index, const std::string& path);
  // 1; -1 link failure; -3 refused.
  int32_t DeletFile(uint8_t type, uint8_t index);
  int32_t DeletAll(uint8_t type);
  int32_t GetFileNum(int8_t type, uint32_t* first, uint32_t* count);
  // `out` receives the first 15 reply bytes (name, u32 size).
  int32_t Open_File(uint8_t type, uint8_t index, uint8_t* out15);
  // length above 512 becomes 512; *count := 0 first; on 1, count := u32 at
  // reply offset 0 and that many bytes from offset 4 go to `out`, bounded by
  // outCapacity and by the reply. Results as SendCommand: 1, -1, -4.
  int32_t ReadFileData(uint8_t a, uint8_t b, uint32_t offset, int32_t length, uint8_t* out, size_t outCapacity,
                       uint32_t* count);
  // Downloads the head of a DNC work (type 8), then starts work mode 4.
  int32_t HMI_StartDNCWork(const std::string& path);
  // -1 when the controller is busy (status bits 0x11); -2 for a path with no
  // extension; else the result of starting work mode flag + 5.
  int32_t HMI_StartWorkWhileDownload(uint32_t flag, const std::string& path);

 private:
  int32_t Download(int8_t type, const std::string& path, int64_t limit, bool show);
  // The picture of a work file whose extension starts after `dot`: the
  // upper-case name when it exists, else the lower-case one, else the upper.
  static std::string PictureOf(const std::string& path, size_t dot);
  // A small file-class request: -2 not attached; -1 link failure; -3 refused;
  // 1 done (the reply is in the frame's receive buffer).
  int32_t SmallRequest(uint8_t cls, const uint8_t* payload, int32_t length);
  void Notify(uint32_t event) {
    if (notify_) notify_(event);
  }

  CBoard& board_;
  const CStatusBlock& status_;
  IProgressSink* progress_ = nullptr;
  std::function<void(uint32_t)> notify_;
};

}  // namespace tevo
