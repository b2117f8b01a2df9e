#pragma once
// An in-memory link transport with a scripted controller behind it, on a
// manual clock, for fault tests that run in milliseconds.
//
// Every send of the link (a frame, a chunk, the one-byte acknowledgement of
// an upload block) takes the next scripted answer, if any, and delivers it as
// its plan says: dropped, late, cut into pieces at given offsets (or into
// packets of a given size) some time apart, joined with the next answer into
// one reception, with a byte bent, or held back for ever (a stalled
// controller). Raw receptions can also be put in at any time.
//
// While the link waits (WaitForData) the clock moves to the next delivery or
// by the wait's time-out, whichever comes first: no real time passes.
//
// Thread rules: the link's thread makes the transport calls; a test thread
// may script and read the record meanwhile (everything under one mutex).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "server/transport/LinkTransport.h"
#include "tests/support/ManualClock.h"

namespace tevo::rig {

using Bytes = std::vector<uint8_t>;

// How one answer reaches the link; built with the setters, for instance
// Delivery().Cut({50}).Gap(20).
struct Delivery {
  bool drop = false;          // never delivered
  bool stall = false;         // same, but the send is recorded as stalled
  int delayMs = 0;            // delivered this much after the send
  std::vector<size_t> cuts;   // offsets at which the answer is cut into receptions
  size_t packet = 0;          // > 0: cut into receptions of this size
  int gapMs = 1;              // between two pieces
  bool joinNext = false;      // held and delivered in one reception with the next answer
  int bendAt = -1;            // >= 0: that byte is changed (xor 0xFF)

  Delivery& Drop() { return drop = true, *this; }
  Delivery& Stall() { return stall = true, *this; }
  Delivery& Late(int ms) { return delayMs = ms, *this; }
  Delivery& Cut(std::vector<size_t> at) { return cuts = std::move(at), *this; }
  Delivery& Packets(size_t size) { return packet = size, *this; }
  Delivery& Gap(int ms) { return gapMs = ms, *this; }
  Delivery& JoinNext() { return joinNext = true, *this; }
  Delivery& Bend(int at) { return bendAt = at, *this; }
};

class CScriptedTransport final : public ILinkTransport {
 public:
  explicit CScriptedTransport(CManualClock& clock) : clock_(clock) {}

  // ---- the script ----
  // The answer to the next send not answered yet.
  void Answer(Bytes bytes, Delivery how = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({std::move(bytes), how});
  }
  // No answer to the next send.
  void Silence() { Answer({}, Delivery().Drop()); }
  // A reception that arrives `delayMs` from now, whatever was sent.
  void Arrive(Bytes bytes, int delayMs = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    Schedule(std::move(bytes), clock_.Now() + std::chrono::milliseconds(delayMs));
  }
  // Sends fail (as a broken connection) while set.
  void FailSends(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failSends_ = fail;
  }
  // Open's answer (1: the link is up).
  void SetOpenResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    openResult_ = result;
  }
  // Called on every send, after the answer was taken (for answers that
  // depend on what was sent).
  void OnSend(std::function<void(const Bytes& sent)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onSend_ = std::move(hook);
  }

  // ---- the record ----
  // Whether sends are kept whole (the default) or only counted.
  void KeepSent(bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepSent_ = keep;
  }
  size_t SendCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sendCount_;
  }
  std::vector<Bytes> Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  size_t AnswersLeft() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.size();
  }
  // Bytes delivered and not received yet.
  size_t Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& r : arrivals_) n += r.bytes.size() - r.taken;
    return n;
  }
  int Opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(opened_.size());
  }
  // The target of every Open, in order.
  std::vector<uint32_t> OpenedTargets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

  // ---- ILinkTransport ----
  int Open(uint32_t target) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(target);
    if (openResult_ == 1) arrivals_.clear();  // a new link starts empty
    return openResult_;
  }
  int Close(uint32_t) override { return 1; }
  int Send(const uint8_t* bytes, int n) override {
    std::function<void(const Bytes&)> hook;
    Bytes sent(bytes, bytes + std::max(n, 0));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failSends_) return -4;
      ++sendCount_;
      if (keepSent_) sent_.push_back(sent);
      if (!answers_.empty()) {
        Scripted a = std::move(answers_.front());
        answers_.pop_front();
        Deliver(std::move(a.bytes), a.how);
      }
      hook = onSend_;
    }
    if (hook) hook(sent);
    return 0;
  }
  int SendByte(uint8_t byte) override { return Send(&byte, 1); }
  int Receive(uint8_t* buffer, int capacity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (arrivals_.empty() || arrivals_.front().due > clock_.Now() || capacity <= 0) return 0;
    Arrival& a = arrivals_.front();
    const size_t n = std::min(a.bytes.size() - a.taken, size_t(capacity));
    std::memcpy(buffer, a.bytes.data() + a.taken, n);
    a.taken += n;
    if (a.taken == a.bytes.size()) arrivals_.pop_front();
    return static_cast<int>(n);
  }
  bool WaitForData(int timeoutMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto limit = clock_.Now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (!arrivals_.empty() && arrivals_.front().due <= limit) {
      clock_.AdvanceTo(arrivals_.front().due);
      return true;
    }
    clock_.AdvanceTo(limit);
    return false;
  }
  int ListClients(int32_t* count, uint32_t* pairs, int capacityPairs) override {
    if (count) *count = 1;
    if (pairs && capacityPairs > 0) pairs[0] = 0x12345678, pairs[1] = 1;
    return 0;
  }
  int GetClientCount(int32_t* count) override {
    if (count) *count = 1;
    return 1;
  }
  int GetClientByIndex(int32_t, uint32_t* serial, int32_t* id) override {
    if (serial) *serial = 0x12345678;
    if (id) *id = 1;
    return 1;
  }

 private:
  struct Scripted {
    Bytes bytes;
    Delivery how;
  };
  struct Arrival {
    ILinkClock::Clock::time_point due;
    Bytes bytes;
    size_t taken = 0;
  };

  static Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    Bytes out(to - from);
    if (to > from) std::memcpy(out.data(), bytes.data() + from, to - from);
    return out;
  }
  // Caller holds mutex_.
  void Schedule(Bytes bytes, ILinkClock::Clock::time_point due) {
    if (bytes.empty()) return;
    // Receptions stay in order: none is due before the one ahead of it.
    if (!arrivals_.empty()) due = std::max(due, arrivals_.back().due);
    arrivals_.push_back({due, std::move(bytes)});
  }
  void Deliver(Bytes bytes, const Delivery& how) {
    if (how.drop || how.stall) return;
    if (how.bendAt >= 0 && size_t(how.bendAt) < bytes.size()) bytes[size_t(how.bendAt)] ^= 0xFF;
    if (!held_.empty()) {
      bytes.insert(bytes.begin(), held_.begin(), held_.end());
      held_.clear();
    }
    if (how.joinNext) {
      held_ = std::move(bytes);
      return;
    }
    std::vector<size_t> cuts = how.cuts;
    if (how.packet > 0) {
      for (size_t at = how.packet; at < bytes.size(); at += how.packet) cuts.push_back(at);
    }
    std::sort(cuts.begin(), cuts.end());
    auto due = clock_.Now() + std::chrono::milliseconds(how.delayMs);
    size_t from = 0;
    for (size_t cut : cuts) {
      if (cut <= from || cut >= bytes.size()) continue;
      Schedule(Slice(bytes, from, cut), due);
      due += std::chrono::milliseconds(how.gapMs);
      from = cut;
    }
    Schedule(Slice(bytes, from, bytes.size()), due);
  }

  CManualClock& clock_;
  mutable std::mutex mutex_;
  std::deque<Scripted> answers_;
  std::deque<Arrival> arrivals_;
  Bytes held_;
  std::vector<Bytes> sent_;
  std::function<void(const Bytes&)> onSend_;
  bool failSends_ = false;
  bool keepSent_ = true;
  size_t sendCount_ = 0;
  int openResult_ = 1;
  std::vector<uint32_t> opened_;
};

}  // namespace tevo::rig
