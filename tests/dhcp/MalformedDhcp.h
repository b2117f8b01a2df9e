#pragma once
// DHCP datagrams for load runs against the server: a good, marked DISCOVER
// as the probe that must still be answered, and malformed datagrams of the
// kinds a broken or hostile client sends, none of which may be answered.
// Used by the malformed-datagram load test and its bench.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tevo::rig {

using Datagram = std::vector<uint8_t>;

inline constexpr uint8_t kProbeMac[6] = {0x02, 0x10, 0xad, 0x00, 0x00, 0x01};

// A DHCPDISCOVER carrying the controller mark, with transaction id `xid`.
inline Datagram MarkedDiscover(uint32_t xid, const uint8_t* mac = kProbeMac) {
  Datagram d(240, 0);
  d[0] = 1;  // BOOTREQUEST
  d[1] = 1;
  d[2] = 6;
  std::memcpy(&d[4], &xid, 4);
  std::memcpy(&d[28], mac, 6);
  d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
  d.insert(d.end(), {102, 4, 0xE9, 0xC3, 0x17, 0x5A, 53, 1, 1, 255});
  return d;
}

enum class Malformed {
  kTruncatedFixedPart,  // 1 to 239 bytes of a good DISCOVER
  kOptionsWithoutEnd,   // options run to the end, no type, no END
  kLengthPastTheEnd,    // an option's length runs past the datagram, the type after it
  kEmpty,               // zero bytes
  kOversized,           // a good DISCOVER padded beyond the 1000 bytes received
  kNoMessageType,       // the mark and END, no option 53
  kGarbage,             // random bytes of random length
};

struct MalformedKind {
  Malformed kind;
  const char* name;
};

inline constexpr MalformedKind kMalformedKinds[] = {
    {Malformed::kTruncatedFixedPart, "truncated fixed part"},
    {Malformed::kOptionsWithoutEnd, "options without END"},
    {Malformed::kLengthPastTheEnd, "option length past the end"},
    {Malformed::kEmpty, "zero-length"},
    {Malformed::kOversized, "oversized (> 1000 bytes)"},
    {Malformed::kNoMessageType, "no type 53"},
    {Malformed::kGarbage, "garbage"},
};

// One malformed datagram of `kind`; `random` varies sizes and contents.
inline Datagram MakeMalformed(Malformed kind, std::mt19937& random) {
  const Datagram good = MarkedDiscover(random());
  auto between = [&](size_t lo, size_t hi) { return lo + random() % (hi - lo + 1); };
  Datagram d;
  switch (kind) {
    case Malformed::kTruncatedFixedPart:
      d.assign(good.begin(), good.begin() + static_cast<long>(between(1, 239)));
      break;
    case Malformed::kOptionsWithoutEnd: {
      d.assign(good.begin(), good.begin() + 240);
      d.insert(d.end(), {102, 4, 0xE9, 0xC3, 0x17, 0x5A});
      const size_t more = between(0, 20);
      for (size_t i = 0; i < more; ++i) d.insert(d.end(), {12, 2, 'p', 'c'});  // host name options
      break;
    }
    case Malformed::kLengthPastTheEnd:
      d.assign(good.begin(), good.begin() + 240);
      d.insert(d.end(), {102, 4, 0xE9, 0xC3, 0x17, 0x5A, 12, uint8_t(between(10, 255)), 53, 1, 1, 255});
      break;
    case Malformed::kEmpty:
      break;
    case Malformed::kOversized:
      d = good;
      d.resize(between(1001, 1400), 0);
      break;
    case Malformed::kNoMessageType:
      d.assign(good.begin(), good.begin() + 240);
      d.insert(d.end(), {102, 4, 0xE9, 0xC3, 0x17, 0x5A, 50, 4, 192, 168, 7, 9, 255});
      break;
    case Malformed::kGarbage:
      d.resize(between(1, 1000));
      for (uint8_t& b : d) b = static_cast<uint8_t>(random());
      break;
  }
  return d;
}

}  // namespace tevo::rig
