/*
 * Keeps one Armed slot per Fault, indexed by the enum value, and turns the armed ones into a
 * ReplyPlan for each reply. Set, Clear and ClearAll write the slots; Take calls Use for each fault
 * in a fixed order, and Use returns the parameter and counts the slot down, disarming it at zero.
 * kNames maps faults to command-line names both ways.
 */
#include "sim/FaultSet.h"

#include <algorithm>

namespace tevo::sim {
namespace {

struct NamedFault {
  Fault fault;
  const char* name;
};
constexpr NamedFault kNames[] = {
    {Fault::kNoAnswer, "no-answer"},       {Fault::kLate, "late"},
    {Fault::kBadChecksum, "bad-checksum"}, {Fault::kSplit, "split"},
    {Fault::kMerge, "merge"},              {Fault::kDisconnect, "disconnect"},
    {Fault::kBadLength, "bad-length"},     {Fault::kShortFrame, "short-frame"},
    {Fault::kStatusLength, "status-length"}, {Fault::kPackets, "packets"},
};

}  // namespace

void CFaultSet::Set(Fault fault, int param, int count) {
  // Disconnect is never stored, so Active reports it false.
  if (fault == Fault::kDisconnect) return;
  Armed& a = armed_[static_cast<size_t>(fault)];
  a.on = count != 0;
  a.param = param;
  a.remaining = count;
}

void CFaultSet::Clear(Fault fault) { armed_[static_cast<size_t>(fault)] = Armed{}; }

void CFaultSet::ClearAll() { armed_.fill(Armed{}); }

bool CFaultSet::Active(Fault fault) const { return armed_[static_cast<size_t>(fault)].on; }

std::optional<int> CFaultSet::Use(Fault fault) {
  Armed& a = armed_[static_cast<size_t>(fault)];
  if (!a.on) return std::nullopt;
  const int param = a.param;
  // Negative counts never change. With count 2 the first Use leaves 1 and the second clears the
  // slot.
  if (a.remaining > 0 && --a.remaining == 0) a = Armed{};
  return param;
}

ReplyPlan CFaultSet::Take(bool replyHeld) {
  ReplyPlan plan;
  // Returning here leaves every other fault's count untouched.
  if (Use(Fault::kNoAnswer)) {
    plan.drop = true;
    return plan;
  }
  if (auto p = Use(Fault::kLate)) plan.delayMs = std::max(0, *p);
  if (auto p = Use(Fault::kSplit)) {
    plan.split = true;
    plan.splitAt = static_cast<size_t>(std::max(0, *p));
  }
  // A parameter of 0 or less means 64-byte writes.
  if (auto p = Use(Fault::kPackets)) plan.packet = *p <= 0 ? 64u : static_cast<size_t>(*p);
  // Short-circuit: with a held reply Use is not called, so merge keeps its count.
  if (!replyHeld && Use(Fault::kMerge)) plan.merge = true;
  if (Use(Fault::kBadChecksum)) plan.shape.corruptChecksum = true;
  // 0 picks 701; a negative parameter is used as it stands.
  if (auto p = Use(Fault::kBadLength)) plan.shape.lengthField = *p == 0 ? 701 : *p;
  if (auto p = Use(Fault::kShortFrame)) plan.shape.shortBy = *p <= 0 ? 1u : static_cast<uint32_t>(*p);
  if (auto p = Use(Fault::kStatusLength))
    plan.shape.statusLengthExtra = *p <= 0 ? 100u : static_cast<uint32_t>(*p);
  return plan;
}

std::optional<Fault> CFaultSet::FromName(std::string_view name) {
  // Exact, case-sensitive match; an unknown name gives nullopt.
  for (const auto& n : kNames)
    if (name == n.name) return n.fault;
  return std::nullopt;
}

const char* CFaultSet::Name(Fault fault) {
  for (const auto& n : kNames)
    if (n.fault == fault) return n.name;
  return "?";
}

}  // namespace tevo::sim
