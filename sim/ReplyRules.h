#pragma once
// What the simulated controller answers to a request: the reply payload and
// flag byte, and the status record it appends to every reply.
//   - a refused general op: empty payload, the chosen non-zero flag;
//   - a general op with a scripted payload: that payload, flag 0;
//   - QueryStatus (11): u32 N = 4 + S, then the S status bytes;
//   - the identity probe (235): 4 zero bytes, SerialNo (u32 LE), ClientId (i32 LE);
//   - anything else (other ops, other classes, empty payload): empty payload, flag 0.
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
  void ClearRefusals();
  // Replies to general op `op` carry `payload` (at most 700 bytes are sent).
  void SetPayload(uint8_t op, std::vector<uint8_t> payload);
  void ClearPayloads();

  Answer AnswerTo(const RequestFrame& request) const;

 private:
  uint32_t serialNo_;
  int32_t clientId_;
  std::vector<uint8_t> status_;
  std::array<uint8_t, 256> refusals_{};  // 0 = not refused
  std::array<std::optional<std::vector<uint8_t>>, 256> payloads_{};
};

}  // namespace tevo::sim
