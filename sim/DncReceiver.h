#pragma once
// The controller's side of a DNC work (and of work while downloading):
//   HMI_StartWork (general op 1) with mode >= 4 starts it: the controller
//   wants data (status bit 0x100) and is ready for it (bits 0 and 1), so the
//   first status word reads 0x103 (over what the status record holds);
//   the header (op 36: '$', 11-byte name) begins a new stream record;
//   data (op 33: '!', u32 size, u8 last flag, size bytes) is recorded
//   (whether or not a work runs), and the last chunk (flag 1) clears 0x100
//   while the work runs on;
//   HMI_Stop (op 2) ends the work and the status word is the record's again.
// A not-ready period (bits 0 and 1 clear, 0x100 as it was) can be asked for,
// counted in replies, so tests see it at a known point of the stream.
// Not thread-safe: the owner locks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevo::sim {

inline constexpr uint32_t kStatusReadyBits = 0x003;
inline constexpr uint32_t kStatusWantsData = 0x100;

// What the controller has received of the DNC stream since the last header.
struct DncRecord {
  std::string name;            // the header's 11 name bytes; empty before any header
  std::vector<uint8_t> bytes;  // every data byte, or only the first kSummaryBytes when not kept
  std::vector<uint8_t> tail;   // not kept: the last (up to) kSummaryBytes; kept: empty
  uint64_t length = 0;         // data bytes received
  uint32_t sum = 0;            // their byte sum, mod 2^32
  size_t chunks = 0;           // data requests accepted
  bool lastChunk = false;      // one of them carried the last-chunk flag
  bool keptAll = true;         // `bytes` holds the whole stream
  size_t headers = 0;          // header requests received in all (not reset by a header)
};

// The work as the controller sees it.
struct DncWork {
  bool active = false;     // a work of mode >= 4 runs
  uint32_t mode = 0;       // its mode
  bool wantsData = false;  // bit 0x100 is shown
};

class CDncReceiver {
 public:
  static constexpr size_t kSummaryBytes = 4096;

  // Op 1 payload (op, u32 mode); false when too short. Modes below 4 are
  // plain work and change nothing here.
  bool StartWork(const uint8_t* p, size_t n);
  // Op 2: ends the work.
  void StopWork();

  // Op 36 payload (op, 11-byte name); false when too short.
  bool Header(const uint8_t* p, size_t n);
  // Op 33 payload (op, u32 size, u8 last, data); false when shorter than its
  // size says (nothing recorded then).
  bool Data(const uint8_t* p, size_t n);

  // Bends the first status word of `status` (when it has 4 bytes) for one
  // reply while a work runs, using up one reply of a not-ready period.
  void ApplyTo(std::vector<uint8_t>& status);

  // The next `replies` replies after `afterChunks` more data chunks show
  // bits 0 and 1 clear (replies < 0: until changed; 0: no period). Only
  // replies while a work runs count.
  void SetNotReady(int replies, int afterChunks);

  // Keep every streamed byte (default) or only length, sum, head and tail.
  void SetKeepAll(bool keep);
  bool KeepAll() const { return keepAll_; }

  // A copy of the record, its tail cut to the last kSummaryBytes.
  DncRecord Snapshot() const;
  const DncWork& Work() const { return work_; }
  void Reset();  // no work, empty record, no not-ready period, keep all

 private:
  void Append(const uint8_t* p, size_t n);

  DncWork work_;
  DncRecord record_;
  bool keepAll_ = true;
  uint64_t chunksEver_ = 0;  // data chunks across streams, for the not-ready start
  uint64_t notReadyFrom_ = 0;
  int notReadyLeft_ = 0;
};

}  // namespace tevo::sim
