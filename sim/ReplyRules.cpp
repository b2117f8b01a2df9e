/*
 * Holds per-op and per-class refusal flags, an optional scripted payload per op, and the data for
 * the built-in answers. AnswerTo checks for a refusal first, then a scripted payload, then the
 * built-in ops, so a refusal hides a scripted payload and a scripted payload hides a built-in
 * answer.
 */
#include "sim/ReplyRules.h"

#include <algorithm>
#include <utility>

namespace tevo::sim {
namespace {

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

CReplyRules::CReplyRules(uint32_t serialNo, int8_t clientId)
    : serialNo_(serialNo), clientId_(clientId), status_(kDefaultStatusSize, 0) {}

void CReplyRules::SetStatusWord(uint32_t word) {
  // A record shorter than four bytes is first padded with zeros so that all four word bytes fit.
  if (status_.size() < 4) status_.resize(4, 0);
  for (int i = 0; i < 4; ++i) status_[i] = static_cast<uint8_t>(word >> (8 * i));
}

void CReplyRules::SetStatusBytes(const std::vector<uint8_t>& bytes) {
  // Longer input is cut to 600 bytes, and an empty vector leaves an empty record.
  status_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kMaxStatusSize)));
}

void CReplyRules::Refuse(uint8_t op, uint8_t flag) { refusals_[op] = flag; }

void CReplyRules::RefuseClass(uint8_t frameClass, uint8_t flag) {
  // The general class is ignored here because its requests are refused per op.
  if (frameClass != kGeneralClass) classRefusals_[frameClass] = flag;
}

void CReplyRules::ClearRefusals() {
  refusals_.fill(0);
  classRefusals_.fill(0);
}

void CReplyRules::SetPayload(uint8_t op, std::vector<uint8_t> payload) {
  if (payload.size() > kMaxReplyPayload) payload.resize(kMaxReplyPayload);
  payloads_[op] = std::move(payload);
}

void CReplyRules::ClearPayloads() {
  for (auto& p : payloads_) p.reset();
}

void CReplyRules::SetBoardVersion(uint32_t first, uint32_t second) { version_ = {first, second}; }

void CReplyRules::SetErrorCodes(const std::array<uint32_t, kErrorCodeCount>& codes) { errorCodes_ = codes; }

std::optional<uint8_t> CReplyRules::Refusal(const RequestFrame& request) const {
  if (request.frameClass != kGeneralClass) {
    // The class byte indexes the 256-entry table directly.
    const uint8_t flag = classRefusals_[request.frameClass];
    return flag != 0 ? std::optional<uint8_t>(flag) : std::nullopt;
  }
  const int op = request.Op();
  // A request whose Op() is negative is never refused per op.
  if (op < 0 || refusals_[op] == 0) return std::nullopt;
  return refusals_[op];
}

bool CReplyRules::Scripted(const RequestFrame& request) const {
  const int op = request.Op();
  return op >= 0 && payloads_[op].has_value();
}

Answer CReplyRules::AnswerTo(const RequestFrame& request, const std::vector<uint8_t>& status) const {
  Answer a;
  if (const auto flag = Refusal(request)) {
    a.flag = *flag;
    return a;
  }
  const int op = request.Op();
  // A negative Op() ends here with an empty payload and flag 0.
  if (op < 0) return a;
  if (payloads_[op]) {
    a.payload = *payloads_[op];
    return a;
  }
  if (op == kOpQueryStatus) {
    // N counts itself, so a 40-byte status gives N = 44.
    AppendU32(a.payload, static_cast<uint32_t>(4 + status.size()));
    a.payload.insert(a.payload.end(), status.begin(), status.end());
  } else if (op == kOpIdentify) {
    AppendU32(a.payload, 0);
    AppendU32(a.payload, serialNo_);
    // clientId_ was widened from int8_t, so a ClientId of -1 goes out as FF FF FF FF.
    AppendU32(a.payload, static_cast<uint32_t>(clientId_));
  } else if (op == kOpGetAllErrorCodes) {
    // The 80 bytes that follow are twenty codes of four bytes each.
    AppendU32(a.payload, static_cast<uint32_t>(4 * kErrorCodeCount));
    for (uint32_t code : errorCodes_) AppendU32(a.payload, code);
  } else if (op == kOpGetBoardVersion) {
    AppendU32(a.payload, 8);
    AppendU32(a.payload, version_[0]);
    AppendU32(a.payload, version_[1]);
  }
  return a;
}

}  // namespace tevo::sim
