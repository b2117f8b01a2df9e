#pragma once
// The controller's system parameters by name, each an f32 kept as its 32
// bits: SetSystemParam (general op 29: f32 value, name, 0) stores one,
// GetSystemParam (op 31: name, 0) reads it back; an unknown name is refused.
// It starts with the six parameters an HMI's test panel uses. Not
// thread-safe: the owner locks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tevo::sim {

class CParamTable {
 public:
  CParamTable();

  void Set(const std::string& name, uint32_t bits) { values_[name] = bits; }
  std::optional<uint32_t> Get(const std::string& name) const;
  const std::map<std::string, uint32_t>& All() const { return values_; }
  void Clear() { values_.clear(); }
  void Reset();  // back to the starting six

  // Applies an op-29 payload p[0..n) (op byte first); false when it is not
  // op code, f32 and 0-terminated name.
  bool ApplySet(const uint8_t* p, size_t n);
  // Looks up the name of an op-31 payload p[0..n) (op byte first); nothing
  // when malformed or unknown.
  std::optional<uint32_t> AnswerGet(const uint8_t* p, size_t n) const;

 private:
  std::map<std::string, uint32_t> values_;
};

}  // namespace tevo::sim
