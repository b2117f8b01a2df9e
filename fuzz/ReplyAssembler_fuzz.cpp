// Feeds an arbitrary byte stream to the reply assembly, cut into receptions
// whose sizes the input chooses, and checks what it accepts: a reply is
// never taken from bytes it was not given, its declared size is what it
// holds, and where nothing was refused the replies accepted do not depend on
// where the stream was cut. The sanitizers catch any read or write out of
// bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/controller/ReplyAssembler.h"

namespace {

constexpr size_t kCapacity = 1400;

struct Run {
  std::vector<std::vector<uint8_t>> replies;
  bool refused = false;
};

// Feeds `stream` in receptions of the sizes `cuts` gives (cycled; 0 means 1).
Run Assemble(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& cuts) {
  Run run;
  std::vector<uint8_t> buffer(kCapacity);
  tevo::CReplyAssembler assembler(buffer.data(), buffer.size());
  size_t at = 0;
  size_t k = 0;
  while (at < stream.size()) {
    size_t n = cuts.empty() ? stream.size() - at : std::max<size_t>(cuts[k++ % cuts.size()], 1);
    n = std::min(n, stream.size() - at);
    // An exact-size copy of the reception, so reading one byte too far is caught.
    std::vector<uint8_t> reception(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n));
    size_t offset = 0;
    while (offset < reception.size()) {
      size_t used = 0;
      const tevo::ReplyVerdict verdict =
          assembler.Feed(reception.data() + offset, reception.size() - offset, &used);
      if (used > reception.size() - offset) std::abort();
      offset += used;
      if (verdict == tevo::ReplyVerdict::kAccepted) {
        const tevo::AcceptedReply& r = assembler.Reply();
        const size_t l = size_t(r.payloadLength);
        if (r.payloadLength < 0 || r.payloadLength > tevo::CReplyAssembler::kMaxPayload) std::abort();
        if (r.size != l + 12 + r.statusLength || r.size > kCapacity) std::abort();
        if (r.status != buffer.data() + l + 12) std::abort();
        uint8_t sum = 0;
        for (size_t i = 0; i < l + 8; ++i) sum = uint8_t(sum + buffer[i]);
        if (sum != 0) std::abort();
        run.replies.emplace_back(buffer.begin(), buffer.begin() + std::ptrdiff_t(r.size));
        // The rest of the reception is fed as a reception of its own.
      } else if (verdict != tevo::ReplyVerdict::kNeedMore) {
        run.refused = true;
        break;
      }
    }
    at += n;
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: how many of the following bytes give reception sizes.
  const size_t cutCount = std::min<size_t>(data[0] % 16, size - 1);
  const std::vector<uint8_t> cuts(data + 1, data + 1 + cutCount);
  const std::vector<uint8_t> stream(data + 1 + cutCount, data + size);
  const Run pieces = Assemble(stream, cuts);
  const Run whole = Assemble(stream, {});
  if (!pieces.refused && !whole.refused && pieces.replies != whole.replies) std::abort();
  return 0;
}
