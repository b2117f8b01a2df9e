/*
 * Holds the parameters in a map from name to raw f32 bits. Payload parsing goes through
 * CByteReader and skips the op byte before reading any field.
 */
#include "sim/ParamTable.h"

#include <bit>

#include "sim/ByteReader.h"

namespace tevo::sim {

CParamTable::CParamTable() { Reset(); }

void CParamTable::Reset() {
  // Reset restores exactly these six entries and drops any others added by Set or ApplySet.
  values_ = {
      {"ControlFlag", std::bit_cast<uint32_t>(1.0f)},
      {"fMaxFeedSpeed", std::bit_cast<uint32_t>(8000.0f)},
      {"nAccelType", std::bit_cast<uint32_t>(1.0f)},
      {"fMaxAccelSpeed", std::bit_cast<uint32_t>(20000.0f)},
      {"wSetRunTimes", std::bit_cast<uint32_t>(1.0f)},
      {"wSpeedRatio", std::bit_cast<uint32_t>(1.0f)},
  };
}

std::optional<uint32_t> CParamTable::Get(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool CParamTable::ApplySet(const uint8_t* p, size_t n) {
  CByteReader r(p, n);
  uint32_t bits = 0;
  std::string name;
  if (!r.Skip(1) || !r.U32(&bits) || !r.Text(&name)) return false;
  // Any well-formed name is stored here: an existing one is overwritten and a new one is added.
  values_[name] = bits;
  return true;
}

std::optional<uint32_t> CParamTable::AnswerGet(const uint8_t* p, size_t n) const {
  CByteReader r(p, n);
  std::string name;
  if (!r.Skip(1) || !r.Text(&name)) return std::nullopt;
  return Get(name);
}

}  // namespace tevo::sim
