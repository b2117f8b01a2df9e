#pragma once
// The server's one controller object: one operation per controller command.
// Each packs its arguments into a general request payload (byte 0 the
// operation code, then the arguments little-endian with no padding), runs it
// through the link frame and returns an i32 result:
//    1  done
//   -1  the controller refused the request (its reply flag was not 0)
//   -2  no link frame attached, or an argument out of range; nothing is sent
//   -4  the link failed: no link, send failure or no reply within 4 s
// Operations that talk to the channel without sending (link type, client
// lists, OpenTarget) also give -2 while nothing is attached.
//
// It also holds the state the DNC streaming and the file transfer work on:
// the DNC state machine's fields, the PC file path, the controller's 8.3 file
// name and the download checksum. These are plain fields with accessors; the
// worker and the file transfer drive them.
//
// Out-parameters: a failed call leaves them as they were (GetBoardVersion
// zeroes its two first). A reply field that the payload the controller sent
// does not wholly carry reads as 0, so a short reply never hands on bytes of
// an earlier one.
//
// Thread rules: every call runs with the board lock held by the caller (the
// command worker, or a window-thread handler); CBoard has no lock of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace tevo {

class CLinkFrame;

class CBoard {
 public:
  // DNC states of the streaming (idle, open the file, start a batch of
  // chunks, send chunks, reopen the link).
  static constexpr int32_t kDncIdle = 0;
  static constexpr int32_t kDncOpen = 5;
  static constexpr int32_t kDncBatch = 10;
  static constexpr int32_t kDncSend = 15;
  static constexpr int32_t kDncReconnect = 35;
  // HMI_StartWork modes from this one up start a DNC work.
  static constexpr int32_t kFirstDncMode = 4;

  static constexpr size_t kMaxParamName = 64;
  static constexpr size_t kErrorCodeCount = 20;
  static constexpr size_t kFastLineValues = 8;
  static constexpr size_t kControllerNameField = 40;
  static constexpr size_t kControllerNameLength = 11;  // 8.3 without the dot
  static constexpr int32_t kGradualMax = 10000;

  CBoard();
  ~CBoard();
  CBoard(const CBoard&) = delete;
  CBoard& operator=(const CBoard&) = delete;

  // Gives the board the link frame it sends through; null is ignored. The
  // frame must outlive the board's use of it.
  void Attach(CLinkFrame* frame);
  CLinkFrame* Frame() const { return frame_; }

  // --- Work and motion -----------------------------------------------------
  // Modes from 4 up start a DNC work: the DNC file path must be set and the
  // file must open for reading (else -2, nothing sent). On 1 with such a mode
  // the DNC state becomes 5, the DNC work active and the not-ready counter 0.
  int32_t HMI_StartWork(int32_t mode);
  // Ends the DNC work after the request, whatever the controller answered.
  int32_t HMI_Stop();
  int32_t HMI_PauseWork();
  int32_t HMI_ResumeWork();
  int32_t HMI_DatumAll();
  // axis counts from 0.
  int32_t HMI_Datum(uint32_t axis);
  // axis counts from 0; the value's four bytes are sent unchanged.
  int32_t HMI_Jog(uint32_t axis, float value);
  // The eight values are sent in the order given.
  int32_t HMI_FastLine4(const std::array<float, kFastLineValues>& values);
  int32_t HMI_SetLaserMode(uint32_t mode, uint32_t on);
  int32_t HMI_SetLogicPoint();
  int32_t HMI_CancelLogicPoint();
  // -2 unless channel is 1 or 2 and start and end are 0..10000; `fourth` is
  // passed through unchecked.
  int32_t HMI_GradualDA(int8_t channel, int32_t start, int32_t end, int32_t fourth);

  // --- Settings, outputs, alarms --------------------------------------------
  int32_t SetKeyBoardCmdExcuteSrc(uint32_t source);
  int32_t ClearMachineAlm(uint32_t selector);
  // Only the low byte of `id` is sent.
  int32_t SetClientLogicID(uint32_t id);
  // Sends state 1 when `state`, read as a signed byte, is above 0; else 0.
  int32_t SetOutputStatus_Bit(uint32_t output, uint8_t state);
  // `name` is 0-terminated text of at most 64 characters (longer, or null:
  // -2 and nothing sent).
  int32_t SetSystemParam(float value, const char* name);
  // As SetSystemParam for the name. On 1, *value (when not null) holds the
  // u32 at reply offset 0: the bits of the parameter's f32.
  int32_t GetSystemParam(const char* name, uint32_t* value);

  // --- Reads ---------------------------------------------------------------
  // On 1 and a non-null `codes` (kErrorCodeCount entries): the twenty u32 at
  // reply offsets 4..83.
  int32_t GetAllOfErrorCode(uint32_t* codes);
  // *a and *b (when not null) are set to 0 first; on 1, a := u32 at reply
  // offset 4 and b := u32 at offset 8.
  int32_t GetBoardVersion(uint32_t* a, uint32_t* b);
  // On 1 and a non-null `out`: N := u32 at reply offset 0, held to 4..reply
  // length; the N - 4 status bytes from offset 4 are copied to `out`, no more
  // than outCapacity of them.
  int32_t QueryStatus(uint8_t* out, size_t outCapacity);
  int32_t PrepareStreamWork();

  // --- Raw requests ---------------------------------------------------------
  // `bytes` is the whole payload (op code included); more than 1400 bytes
  // send only the first 1400. Null bytes with a length above 0: -2.
  int32_t Send_Data(int32_t length, const uint8_t* bytes);
  // As Send_Data; on 1, count := u32 at reply offset 0 and that many bytes
  // from offset 4 go to `out`, bounded by the bytes the reply carries and by
  // outCapacity. *copied (when not null) says how many were written; it is 0
  // after a failure. `out` may be the same buffer as `bytes`.
  int32_t Read_Data(int32_t length, const uint8_t* bytes, uint8_t* out, size_t outCapacity,
                    size_t* copied = nullptr);

  // --- Link -------------------------------------------------------------------
  // Keeps a copy of the type and sets the channel's type; the open link is
  // neither closed nor reopened. 1, or -2 when not attached.
  int32_t SetLinkType(int32_t type);
  // Sends nothing. mask := bit 0 when a LAN controller is registered, bit 1
  // when a USB one is present (whatever the current link type). Asking the
  // USB side may open its port. 1, or -2 when not attached.
  int32_t GetCurCanUseCommType(uint32_t* mask);
  // The channel's count of controllers on the current link type.
  int32_t GetClientNum(int32_t* count);
  // The channel's index-th controller on the current link type.
  int32_t GetClientInfo(int8_t index, uint32_t* serial, int32_t* id);
  // link target := target, then opens the link to it; 1 when the link is up.
  int32_t OpenTarget(uint32_t target);

  uint32_t LinkTarget() const { return linkTarget_; }
  int32_t LinkType() const { return linkType_; }

  // --- DNC work -------------------------------------------------------------
  // 1 while a DNC work is active, else 0.
  int32_t IsDncActive() const { return dncActive_; }
  void SetDncActive(int32_t active) { dncActive_ = active; }
  // Empties the path, frees the buffer, state 0, inactive, length 0.
  void EndDncWork();

  int32_t DncState() const { return dncState_; }
  void SetDncState(int32_t state) { dncState_ = state; }
  const std::filesystem::path& DncPath() const { return dncPath_; }
  void SetDncPath(const std::filesystem::path& path) { dncPath_ = path; }

  // The file buffer, null when none. AllocateDncBuffer replaces it with
  // `bytes` zeroed bytes; false (and no buffer) when that fails or bytes is 0.
  uint8_t* DncBuffer() { return dncBuffer_.get(); }
  const uint8_t* DncBuffer() const { return dncBuffer_.get(); }
  size_t DncBufferSize() const { return dncBufferSize_; }
  bool AllocateDncBuffer(size_t bytes);
  void FreeDncBuffer();

  int32_t DncLength() const { return dncLength_; }
  void SetDncLength(int32_t length) { dncLength_ = length; }
  int32_t DncOffset() const { return dncOffset_; }
  void SetDncOffset(int32_t offset) { dncOffset_ = offset; }
  int32_t DncChunkCounter() const { return dncChunks_; }
  void SetDncChunkCounter(int32_t chunks) { dncChunks_ = chunks; }
  int32_t DncNotReadyCounter() const { return dncNotReady_; }
  void SetDncNotReadyCounter(int32_t count) { dncNotReady_ = count; }

  // --- File transfer ----------------------------------------------------------
  // The 40-byte field whose first 11 bytes hold the current controller file
  // name (8 name bytes and 3 extension bytes, capitals, space-padded). The
  // writable form is for the name builder, which fills the field in place.
  const uint8_t* ControllerFileName() const { return controllerName_.data(); }
  uint8_t* ControllerFileName() { return controllerName_.data(); }
  // Copies 11 bytes over the start of the field.
  void SetControllerFileName(const uint8_t* name11);
  // Replaces the whole 40-byte field.
  void SetControllerFileNameField(const uint8_t* field40);
  uint32_t DownloadChecksum() const { return downloadChecksum_; }
  void SetDownloadChecksum(uint32_t sum) { downloadChecksum_ = sum; }

 private:
  // The request payload of an operation with no arguments (just the code).
  int32_t SendCode(uint8_t code);
  // -2 when not attached; else the link frame's SendCommand result.
  int32_t Send(const uint8_t* payload, int32_t length);
  // The u32 at `offset` of the last reply payload; 0 for bytes the reply did
  // not carry.
  uint32_t ReplyU32(size_t offset) const;
  size_t ReplyLength() const;

  CLinkFrame* frame_ = nullptr;
  uint32_t downloadChecksum_ = 0;
  std::array<uint8_t, kControllerNameField> controllerName_{};
  std::filesystem::path dncPath_;
  std::unique_ptr<uint8_t[]> dncBuffer_;
  size_t dncBufferSize_ = 0;
  int32_t dncChunks_ = 0;
  uint32_t linkTarget_ = 1;
  int32_t linkType_ = 0;
  int32_t dncActive_ = 0;
  int32_t dncState_ = kDncIdle;
  int32_t dncOffset_ = 0;
  int32_t dncLength_ = 0;
  int32_t dncNotReady_ = 0;
};

}  // namespace tevo
