/*
 * Dispatches each request frame. The reply rules may refuse it outright. Otherwise General or
 * FileClass acts on the file store, download, upload, parameters and DNC work and builds a
 * built-in answer. The rules' answer replaces that answer when the request is scripted or the
 * model has none. Every handled request, refused or not, draws one status record.
 */
#include "sim/ControllerModel.h"

#include <algorithm>
#include <utility>

#include "sim/ByteReader.h"

namespace tevo::sim {
namespace {

enum GeneralOp : uint8_t {
  kOpStartWork = 1,
  kOpStop = 2,
  kOpUploadBegin = 27,
  kOpUploadStart = 28,
  kOpSetParam = 29,
  kOpGetParam = 31,
  kOpDncData = 33,
  kOpDncHeader = 36,
  kOpPrepareStream = 37,
  kOpReadFileData = 38,
};

enum FileClassCode : uint8_t {
  kClassCreate = 128,
  kClassClose = 130,
  kClassOpen = 131,
  kClassChecksum = 133,
  kClassDelete = 135,
  kClassDeleteAll = 136,
  kClassFileCount = 137,
};

// ReadFileData's count and data must fit one reply payload.
constexpr size_t kMaxReadCount = kMaxReplyPayload - 4;

// Low byte first: 4 appends 04 00 00 00.
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Answer Refused() { return Answer{{}, kRefusedFlag}; }
Answer Done() { return Answer{}; }
Answer DoneIf(bool ok) { return ok ? Done() : Refused(); }

}  // namespace

CControllerModel::CControllerModel(uint32_t serialNo, int8_t clientId) : rules_(serialNo, clientId) {}

HandledRequest CControllerModel::Handle(const RequestFrame& request, size_t chunkSize) {
  HandledRequest h;
  // A rule's refusal still draws a status record but skips General and FileClass, so no state
  // changes.
  if (const auto flag = rules_.Refusal(request)) {
    h.answer.flag = *flag;
    h.status = NextStatus();
    return h;
  }
  std::optional<Answer> own = request.frameClass == kGeneralClass ? General(request, &h.startUpload)
                                                                   : FileClass(request, chunkSize);
  // Status is drawn after acting, so a start or stop of DNC work already shows in this reply's
  // status.
  h.status = NextStatus();
  // In the scripted case the request has already been acted on; only its answer is replaced.
  if (own && !rules_.Scripted(request))
    h.answer = std::move(*own);
  else
    h.answer = rules_.AnswerTo(request, h.status);
  return h;
}

std::vector<uint8_t> CControllerModel::NextStatus() {
  std::vector<uint8_t> status = rules_.Status();
  dnc_.ApplyTo(status);
  return status;
}

void CControllerModel::EndLink() {
  // The store keeps its files; only the transfers under way are dropped.
  download_.Reset();
  upload_.Reset();
}

std::optional<Answer> CControllerModel::General(const RequestFrame& request, bool* startUpload) {
  const uint8_t* p = request.payload.data();
  const size_t n = request.payload.size();
  switch (request.Op()) {
    case kOpStartWork:
      return DoneIf(dnc_.StartWork(p, n));
    case kOpStop:
      dnc_.StopWork();
      return Done();
    case kOpUploadBegin:
      return UploadBegin(request);
    case kOpUploadStart:
      *startUpload = upload_.Start();
      return DoneIf(*startUpload);
    case kOpSetParam:
      return DoneIf(params_.ApplySet(p, n));
    case kOpGetParam: {
      const auto bits = params_.AnswerGet(p, n);
      if (!bits) return Refused();
      Answer a;
      AppendU32(a.payload, *bits);
      return a;
    }
    case kOpDncData:
      return DoneIf(dnc_.Data(p, n));
    case kOpDncHeader:
      return DoneIf(dnc_.Header(p, n));
    case kOpPrepareStream:
      return Done();
    case kOpReadFileData:
      return ReadFileData(request);
    default:
      // Ops not listed get no built-in answer, leaving it to the reply rules.
      return std::nullopt;
  }
}

Answer CControllerModel::UploadBegin(const RequestFrame& request) {
  CByteReader r(request.payload.data(), request.payload.size());
  uint8_t type = 0, index = 0;
  // Skip(1) passes the op byte; a payload too short for type and index finds no file.
  const StoredFile* file = r.Skip(1) && r.U8(&type) && r.U8(&index) ? store_.Find(type, index) : nullptr;
  if (!file) {
    // A refused begin also drops any upload selected earlier.
    upload_.Reset();
    return Refused();
  }
  upload_.Select(file->data);
  Answer a;
  // Example: a 300-byte file gives 04 00 00 00 2C 01 00 00.
  AppendU32(a.payload, 4);
  AppendU32(a.payload, static_cast<uint32_t>(file->data.size()));
  return a;
}

Answer CControllerModel::ReadFileData(const RequestFrame& request) const {
  CByteReader r(request.payload.data(), request.payload.size());
  uint8_t type = 0, index = 0;
  uint32_t offset = 0, length = 0;
  const StoredFile* file = nullptr;
  if (r.Skip(1) && r.U8(&type) && r.U8(&index) && r.U32(&offset) && r.U32(&length))
    file = store_.Find(type, index);
  size_t count = 0;
  if (file && offset < file->data.size())
    count = std::min({size_t{length}, kMaxReadCount, file->data.size() - offset});
  Answer a;
  AppendU32(a.payload, static_cast<uint32_t>(count));
  if (count > 0) {
    const auto from = file->data.begin() + static_cast<std::ptrdiff_t>(offset);
    a.payload.insert(a.payload.end(), from, from + static_cast<std::ptrdiff_t>(count));
  }
  return a;
}

std::optional<Answer> CControllerModel::FileClass(const RequestFrame& request, size_t chunkSize) {
  const uint8_t* p = request.payload.data();
  const size_t n = request.payload.size();
  CByteReader r(p, n);
  uint8_t type = 0, second = 0;
  switch (request.frameClass) {
    case kClassCreate:
      return DoneIf(download_.Create(p, n, chunkSize));
    case kClassChecksum:
      return DoneIf(download_.SetChecksum(p, n));
    case kClassClose: {
      const bool parsed = r.U8(&type) && r.U8(&second);  // second: the close mode, not used
      // The download is closed even when the payload did not parse, so a malformed close still
      // drops its file.
      auto file = download_.Close();                      // dropped unless stored below
      return DoneIf(parsed && file && store_.Put(type, std::move(*file)));
    }
    case kClassOpen: {
      const StoredFile* file = r.U8(&type) && r.U8(&second) ? store_.Find(type, second) : nullptr;
      if (!file) return Refused();
      Answer a;
      a.payload.assign(file->name.begin(), file->name.end());
      // A shorter name is padded with spaces to kNameSize and a longer one is cut to it, so the
      // size always starts at the same offset.
      a.payload.resize(CFileStore::kNameSize, ' ');
      AppendU32(a.payload, static_cast<uint32_t>(file->data.size()));
      return a;
    }
    case kClassDelete:
      return DoneIf(r.U8(&type) && r.U8(&second) && store_.Delete(type, second));
    case kClassDeleteAll:
      return DoneIf(r.U8(&type) && store_.DeleteAll(type));
    case kClassFileCount: {
      // A type at or above CFileStore::kTypes is refused before the store is asked.
      if (!r.U8(&type) || type >= CFileStore::kTypes) return Refused();
      Answer a;
      AppendU32(a.payload, 4);
      // The count fills only the last of these four bytes, cast to one byte.
      a.payload.insert(a.payload.end(), {0, 0, 0, static_cast<uint8_t>(store_.Count(type))});
      return a;
    }
    default:
      // Other classes are left to the reply rules.
      return std::nullopt;
  }
}

}  // namespace tevo::sim
