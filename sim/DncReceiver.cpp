/*
 * Tracks a DNC work and records the streamed data, then adjusts the status word of each reply.
 * StartWork and StopWork set work_; Header starts a fresh record_; Data appends to it through
 * Append, which keeps every byte or only a head and a sliding tail. ApplyTo combines work_ with
 * the not-ready counters, which SetNotReady arms against chunksEver_.
 */
#include "sim/DncReceiver.h"

#include <algorithm>

#include "sim/ByteReader.h"

namespace tevo::sim {
namespace {

constexpr uint32_t kFirstDncMode = 4;

}  // namespace

bool CDncReceiver::StartWork(const uint8_t* p, size_t n) {
  CByteReader r(p, n);
  uint32_t mode = 0;
  if (!r.Skip(1) || !r.U32(&mode)) return false;
  // Modes 0 to 3 succeed but leave work_ as it was, even while a DNC work runs.
  if (mode < kFirstDncMode) return true;
  work_.active = true;
  work_.mode = mode;
  work_.wantsData = true;
  return true;
}

void CDncReceiver::StopWork() { work_ = DncWork{}; }

bool CDncReceiver::Header(const uint8_t* p, size_t n) {
  CByteReader r(p, n);
  const uint8_t* name = nullptr;
  if (!r.Skip(1) || !r.Bytes(11, &name)) return false;
  // The header count survives the record reset: it is taken before and written back after.
  const size_t headers = record_.headers + 1;
  record_ = DncRecord{};
  record_.name.assign(reinterpret_cast<const char*>(name), 11);
  // Whether this stream keeps every byte is fixed here from the current setting.
  record_.keptAll = keepAll_;
  record_.headers = headers;
  return true;
}

bool CDncReceiver::Data(const uint8_t* p, size_t n) {
  CByteReader r(p, n);
  uint32_t size = 0;
  uint8_t last = 0;
  const uint8_t* data = nullptr;
  // Nothing is appended unless the payload holds all `size` bytes; data is recorded even when no
  // work is active.
  if (!r.Skip(1) || !r.U32(&size) || !r.U8(&last) || !r.Bytes(size, &data)) return false;
  Append(data, size);
  ++record_.chunks;
  ++chunksEver_;
  // Only the value 1 ends the data; the work itself stays active until StopWork.
  if (last == 1) {
    record_.lastChunk = true;
    work_.wantsData = false;
  }
  return true;
}

void CDncReceiver::Append(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) record_.sum += p[i];
  record_.length += n;
  if (record_.keptAll) {
    record_.bytes.insert(record_.bytes.end(), p, p + n);
    return;
  }
  // Head: fills `bytes` up to 4096. E.g. with 4000 kept and a 500-byte chunk, head = min(500, 96)
  // = 96.
  const size_t head = std::min(n, kSummaryBytes - std::min(kSummaryBytes, record_.bytes.size()));
  record_.bytes.insert(record_.bytes.end(), p, p + head);
  // The tail: keep up to twice its size and trim, so each byte moves rarely.
  auto& tail = record_.tail;
  const uint8_t* from = n > kSummaryBytes ? p + (n - kSummaryBytes) : p;
  tail.insert(tail.end(), from, p + n);
  // Trimming only above 8192 bytes back to the last 4096 keeps erases rare; Snapshot cuts the
  // rest.
  if (tail.size() > 2 * kSummaryBytes)
    tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kSummaryBytes));
}

void CDncReceiver::ApplyTo(std::vector<uint8_t>& status) {
  if (!work_.active) return;
  bool ready = true;
  // A negative count never goes down, so the period lasts until SetNotReady changes it. The count
  // is used up even when status turns out too short below.
  if (notReadyLeft_ != 0 && chunksEver_ >= notReadyFrom_) {
    ready = false;
    if (notReadyLeft_ > 0) --notReadyLeft_;
  }
  if (status.size() < 4) return;
  uint32_t word = 0;
  // The first four bytes form a little-endian word; only bits 0, 1 and 0x100 are rewritten. E.g.
  // word 0 with data wanted and ready gives 0x103.
  for (int i = 0; i < 4; ++i) word |= uint32_t{status[i]} << (8 * i);
  word &= ~(kStatusReadyBits | kStatusWantsData);
  if (work_.wantsData) word |= kStatusWantsData;
  if (ready) word |= kStatusReadyBits;
  for (int i = 0; i < 4; ++i) status[i] = static_cast<uint8_t>(word >> (8 * i));
}

void CDncReceiver::SetNotReady(int replies, int afterChunks) {
  notReadyLeft_ = replies;
  // Negative afterChunks counts as 0: with 10 chunks seen and afterChunks 3 the period starts once
  // 13 have arrived.
  notReadyFrom_ = chunksEver_ + static_cast<uint64_t>(std::max(0, afterChunks));
}

void CDncReceiver::SetKeepAll(bool keep) {
  keepAll_ = keep;
  // A stream under way keeps what it had: once summarised it stays so.
  if (!keep && record_.keptAll) {
    record_.keptAll = false;
    if (record_.bytes.size() > kSummaryBytes) {
      record_.tail.assign(record_.bytes.end() - static_cast<std::ptrdiff_t>(kSummaryBytes), record_.bytes.end());
      record_.bytes.resize(kSummaryBytes);
    } else {
      record_.tail = record_.bytes;
    }
  }
}

DncRecord CDncReceiver::Snapshot() const {
  DncRecord copy = record_;
  if (copy.tail.size() > kSummaryBytes)
    copy.tail.erase(copy.tail.begin(), copy.tail.end() - static_cast<std::ptrdiff_t>(kSummaryBytes));
  return copy;
}

void CDncReceiver::Reset() {
  work_ = DncWork{};
  record_ = DncRecord{};
  keepAll_ = true;
  chunksEver_ = 0;
  notReadyFrom_ = 0;
  notReadyLeft_ = 0;
}

}  // namespace tevo::sim
