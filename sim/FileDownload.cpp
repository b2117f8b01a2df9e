/*
 * Assembles one downloaded file. Create reads the name and length and enters the data phase, Feed
 * takes bytes in chunk-sized steps while summing them, SetChecksum stores the sender's sum, and
 * Close hands the file over only when every byte came and the sums match. Both Create and Close
 * reset the state first or last.
 */
#include "sim/FileDownload.h"

#include <algorithm>
#include <utility>

#include "sim/ByteReader.h"

namespace tevo::sim {
namespace {

// Room reserved up front for the data; larger files grow as they arrive.
constexpr size_t kMaxReserve = size_t{64} << 20;

}  // namespace

bool CFileDownload::Create(const uint8_t* p, size_t n, size_t chunkSize) {
  Reset();
  CByteReader r(p, n);
  const uint8_t* name = nullptr;
  uint32_t length = 0;
  // A chunk size of 0 would leave Feed taking nothing forever.
  if (chunkSize == 0 || !r.Bytes(CFileStore::kNameSize, &name) || !r.U32(&length)) return false;
  file_.name.assign(reinterpret_cast<const char*>(name), CFileStore::kNameSize);
  file_.data.reserve(std::min<size_t>(length, kMaxReserve));
  length_ = length;
  chunkSize_ = chunkSize;
  // An empty file skips the data phase and waits only for the checksum and Close.
  phase_ = length == 0 ? Phase::kAwaitClose : Phase::kData;
  return true;
}

size_t CFileDownload::Feed(const uint8_t* p, size_t n, bool* chunkDone) {
  *chunkDone = false;
  if (phase_ != Phase::kData) return 0;
  const size_t fileLeft = length_ - file_.data.size();
  const size_t chunkLeft = chunkSize_ - inChunk_;
  // E.g. chunk size 512 with 500 in the chunk, 100 bytes offered and 1000 left: take is 12 and the
  // chunk completes; the caller feeds the rest later.
  const size_t take = std::min({n, fileLeft, chunkLeft});
  for (size_t i = 0; i < take; ++i) sum_ += p[i];
  file_.data.insert(file_.data.end(), p, p + take);
  inChunk_ += take;
  // The final, possibly shorter, chunk also counts as done.
  if (inChunk_ == chunkSize_ || file_.data.size() == length_) {
    *chunkDone = true;
    inChunk_ = 0;
  }
  if (file_.data.size() == length_) phase_ = Phase::kAwaitClose;
  return take;
}

bool CFileDownload::SetChecksum(const uint8_t* p, size_t n) {
  CByteReader r(p, n);
  uint32_t checksum = 0;
  if (!r.U32(&checksum)) return false;
  checksum_ = checksum;
  return true;
}

std::optional<StoredFile> CFileDownload::Close() {
  std::optional<StoredFile> done;
  // Without a stored checksum, or with a mismatch, Close returns nothing and the data is dropped
  // by Reset.
  if (phase_ == Phase::kAwaitClose && checksum_ && *checksum_ == sum_) done = std::move(file_);
  Reset();
  return done;
}

void CFileDownload::Reset() {
  phase_ = Phase::kIdle;
  file_ = StoredFile{};
  length_ = 0;
  chunkSize_ = 0;
  inChunk_ = 0;
  sum_ = 0;
  checksum_.reset();
}

}  // namespace tevo::sim
