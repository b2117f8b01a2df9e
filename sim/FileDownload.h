#pragma once
// A file the server is downloading to the controller:
//   create (class 128: 11-byte name, u32 length) opens it; the next `length`
//   bytes on the link are its data, not frames, acknowledged chunk by chunk;
//   the checksum request (class 133: u32) gives the server's byte sum; close
//   (class 130: u8 type, u8 mode) keeps the file only when the byte sum of
//   the data (mod 2^32) equals that checksum.
// A length-0 create has no data and waits for its close at once. Not
// thread-safe: the owner locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/FileStore.h"

namespace tevo::sim {

class CFileDownload {
 public:
  // Opens a file from a create payload p[0..n); chunkSize is the link's
  // (1024 LAN, 512 serial). A file still open is dropped. False (and nothing
  // open) when the payload is shorter than 15 bytes or chunkSize is 0.
  bool Create(const uint8_t* p, size_t n, size_t chunkSize);

  // True while data bytes are still expected.
  bool ExpectsData() const { return phase_ == Phase::kData; }

  // Takes data bytes from p[0..n), at most up to the end of the current
  // chunk; *chunkDone is set when that chunk (or the file's last, shorter
  // piece) is complete. Returns the bytes taken (0 when no data is expected).
  size_t Feed(const uint8_t* p, size_t n, bool* chunkDone);

  // Remembers the server's checksum from a class-133 payload; false when
  // shorter than 4 bytes.
  bool SetChecksum(const uint8_t* p, size_t n);

  // Closes the open file: returns it when all its data came, a checksum was
  // given and it equals the byte sum; otherwise nothing (the caller refuses).
  // Either way no file is open afterwards.
  std::optional<StoredFile> Close();

  // Drops any open file and the remembered checksum.
  void Reset();

  // The data's byte sum so far (mod 2^32).
  uint32_t Sum() const { return sum_; }

 private:
  enum class Phase { kIdle, kData, kAwaitClose };

  Phase phase_ = Phase::kIdle;
  StoredFile file_;
  uint32_t length_ = 0;
  size_t chunkSize_ = 0;
  size_t inChunk_ = 0;  // bytes of the current chunk received
  uint32_t sum_ = 0;
  std::optional<uint32_t> checksum_;
};

}  // namespace tevo::sim
