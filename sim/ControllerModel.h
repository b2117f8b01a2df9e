#pragma once
// The simulated controller's state and what it answers to each request frame,
// apart from any link: the reply rules (status, refusals, scripts, fixed
// answers), the file store with the download and upload under way, the
// system parameters and the DNC work.
//
// Requests it acts on (general class 16, byte 0 the op code; little-endian):
//   1 start work (u32 mode; >= 4 starts a DNC work), 2 stop (ends it),
//   27 upload begin (u8 type, u8 index from 1) -> u32 4, u32 size,
//   28 upload start (the caller then sends the blocks),
//   29 set parameter (f32, name, 0), 31 get parameter (name, 0) -> u32 bits,
//   33 DNC data, 36 DNC header, 37 prepare stream work (accepted),
//   38 read file data (u8 type, u8 index from 1, u32 offset, u32 length)
//      -> u32 count, count bytes (count 0 when there is nothing to read).
// File classes: 128 create, 133 checksum, 130 close (u8 type, u8 mode; every
// mode closes alike), 131 open (u8 type, u8 index) -> 11-byte name, u32 size,
// 135 delete (u8 type, u8 index), 136 delete all (u8 type),
// 137 file count (u8 type) -> u32 4, 0, 0, first value 0, count.
// Malformed requests, missing files and unknown parameter names are refused
// with flag 1. A rule's refusal comes first and then nothing is acted on; a
// scripted payload replaces the built-in answer (flag 0) while the request
// is still acted on.
// Not thread-safe: the owner locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/DncReceiver.h"
#include "sim/FileDownload.h"
#include "sim/FileStore.h"
#include "sim/FileUpload.h"
#include "sim/ParamTable.h"
#include "sim/ReplyRules.h"
#include "sim/SimTypes.h"

namespace tevo::sim {

inline constexpr uint8_t kRefusedFlag = 1;
inline constexpr size_t kLanChunkSize = 1024;
inline constexpr size_t kSerialChunkSize = 512;

// The answer to one request and the status record its reply carries.
struct HandledRequest {
  Answer answer;
  std::vector<uint8_t> status;
  bool startUpload = false;  // an upload was started: its blocks follow the reply
};

class CControllerModel {
 public:
  CControllerModel(uint32_t serialNo, int8_t clientId);

  // Acts on `request`; chunkSize is the link's download chunk size.
  HandledRequest Handle(const RequestFrame& request, size_t chunkSize);

  // The status record for the next reply (the DNC bits applied); every reply
  // takes exactly one, also those that answer no frame (chunk acknowledgements).
  std::vector<uint8_t> NextStatus();

  // The link ended: a download or upload under way is dropped.
  void EndLink();

  CReplyRules& Rules() { return rules_; }
  CFileStore& Store() { return store_; }
  CFileDownload& Download() { return download_; }
  CFileUpload& Upload() { return upload_; }
  CParamTable& Params() { return params_; }
  CDncReceiver& Dnc() { return dnc_; }
  const CFileStore& Store() const { return store_; }
  const CParamTable& Params() const { return params_; }
  const CDncReceiver& Dnc() const { return dnc_; }

 private:
  // The built-in answer of an op or class this model acts on; nothing for
  // those the rules alone answer.
  std::optional<Answer> General(const RequestFrame& request, bool* startUpload);
  std::optional<Answer> FileClass(const RequestFrame& request, size_t chunkSize);
  Answer UploadBegin(const RequestFrame& request);
  Answer ReadFileData(const RequestFrame& request) const;

  CReplyRules rules_;
  CFileStore store_;
  CFileDownload download_;
  CFileUpload upload_;
  CParamTable params_;
  CDncReceiver dnc_;
};

}  // namespace tevo::sim
