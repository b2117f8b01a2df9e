#pragma once
// What the simulated controller answers to a request by rule, and the status
// record it appends to every reply:
//   - a refused general op, or a refused frame class: empty payload, the
//     chosen non-zero flag;
//   - a general op with a scripted payload: that payload, flag 0;
//   - QueryStatus (11): u32 N = 4 + S, then the S status bytes;
//   - the identity probe (235): 4 zero bytes, SerialNo (u32 LE), ClientId (i32 LE);
//   - GetAllOfErrorCode (35): u32 80, then the twenty error codes (u32 LE);
//   - GetBoardVersion (239): u32 8, then the two version words (u32 LE);
//   - anything else (other ops, other classes, empty payload): empty payload, flag 0.
// The controller's state (files, parameters, DNC) is answered elsewhere.
// Not thread-safe: the owner locks.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/SimTypes.h"

namespace tevo::sim {

struct Answer {
  std::vector<uint8_t> payload;
  uint8_t flag = 0;
};

inline constexpr size_t kErrorCodeCount = 20;
inline constexpr uint8_t kOpGetAllErrorCodes = 35;
inline constexpr uint8_t kOpGetBoardVersion = 239;

class CReplyRules {
 public:
  CReplyRules(uint32_t serialNo, int8_t clientId);

  // Status bytes 0..3 := word (little-endian); the rest stays.
  void SetStatusWord(uint32_t word);
  // The whole status record; at most 600 bytes are kept (S is its size).
  void SetStatusBytes(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Status() const { return status_; }

  // Requests with general op `op` are refused with `flag`; flag 0 lifts the refusal.
  void Refuse(uint8_t op, uint8_t flag);
  // Requests of frame class `frameClass` (other than the general class,
  // whose ops are refused one by one) are refused with `flag`; 0 lifts it.
  void RefuseClass(uint8_t frameClass, uint8_t flag);
  void ClearRefusals();  // ops and classes
  // Replies to general op `op` carry `payload` (at most 700 bytes are sent).
  void SetPayload(uint8_t op, std::vector<uint8_t> payload);
  void ClearPayloads();

  // The two words GetBoardVersion reports; default 0x01000000 and 1.
  void SetBoardVersion(uint32_t first, uint32_t second);
  // The twenty codes GetAllOfErrorCode reports; default all 0.
  void SetErrorCodes(const std::array<uint32_t, kErrorCodeCount>& codes);

  // The flag `request` is refused with, if it is.
  std::optional<uint8_t> Refusal(const RequestFrame& request) const;
  // True when `request` is a general op with a scripted payload.
  bool Scripted(const RequestFrame& request) const;

  // The answer by rule, with `status` as the record QueryStatus reports.
  Answer AnswerTo(const RequestFrame& request, const std::vector<uint8_t>& status) const;
  // The same with the status record as set.
  Answer AnswerTo(const RequestFrame& request) const { return AnswerTo(request, status_); }

 private:
  uint32_t serialNo_;
  int32_t clientId_;
  std::vector<uint8_t> status_;
  std::array<uint8_t, 256> refusals_{};       // 0 = not refused
  std::array<uint8_t, 256> classRefusals_{};  // 0 = not refused
  std::array<std::optional<std::vector<uint8_t>>, 256> payloads_{};
  std::array<uint32_t, 2> version_{0x01000000, 1};
  std::array<uint32_t, kErrorCodeCount> errorCodes_{};
};

}  // namespace tevo::sim
