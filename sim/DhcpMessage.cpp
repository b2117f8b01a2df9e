/*
 * Builds the DISCOVER and REQUEST datagrams a controller sends and reads the server's OFFER, ACK
 * and NAK replies, with small text helpers for hardware and IPv4 addresses. Both builders start
 * with StartMessage, chain the Put* helpers (each writes one option at an offset and returns the
 * offset after it) and finish with END; the zeros left behind END are the padding. ParseReply
 * checks op and cookie, copies the fixed fields, then walks the options until END or a truncated
 * option. Addresses are copied byte for byte so they stay in network order, while xid and lease
 * time are assembled most significant byte first.
 */
#include "sim/DhcpMessage.h"

#include <cstdio>
#include <cstring>

namespace tevo::sim {
namespace {

constexpr uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr uint8_t kOptSubnetMask = 1;
constexpr uint8_t kOptRequestedAddress = 50;
constexpr uint8_t kOptLeaseTime = 51;
constexpr uint8_t kOptMessageType = 53;
constexpr uint8_t kOptServerId = 54;
constexpr uint8_t kOptClientMark = 102;
constexpr uint8_t kOptPad = 0;
constexpr uint8_t kOptEnd = 255;

// Writes the fixed part of a client message into a zeroed 300-byte buffer
// and returns the offset where options start.
size_t StartMessage(const MacAddress& mac, uint32_t xid, std::vector<uint8_t>* out) {
  // assign both resizes and zeroes, so hops, secs, ciaddr, sname, file and every byte after END
  // are 0 without further writes, even when *out held an earlier, longer message.
  out->assign(kDhcpBuiltSize, 0);
  uint8_t* m = out->data();
  m[0] = 1;  // BOOTREQUEST
  m[1] = 1;  // Ethernet
  m[2] = 6;  // hardware address length
  // Most significant byte first: xid 0x12345678 becomes bytes 12 34 56 78 at offsets 4..7, which
  // is how ParseReply reads it back.
  m[4] = static_cast<uint8_t>(xid >> 24);
  m[5] = static_cast<uint8_t>(xid >> 16);
  m[6] = static_cast<uint8_t>(xid >> 8);
  m[7] = static_cast<uint8_t>(xid);
  // Byte 10 is the high byte of the two-byte flags field at offsets 10..11, so flags reads 0x8000.
  m[10] = 0x80;  // broadcast flag: the client has no address yet
  // chaddr starts at offset 28; only 6 of its 16 bytes are written, the rest stay zero.
  std::memcpy(m + 28, mac.data(), mac.size());
  std::memcpy(m + kDhcpCookieOffset, kCookie, sizeof kCookie);
  return kDhcpFixedSize;
}

// Writes code, length and value at `at` and returns the offset just behind the value, e.g. a
// 1-byte option at 240 fills 240..242 and returns 243.
size_t PutOption(std::vector<uint8_t>* out, size_t at, uint8_t code, const uint8_t* value, uint8_t length) {
  (*out)[at] = code;
  (*out)[at + 1] = length;
  std::memcpy(out->data() + at + 2, value, length);
  return at + 2 + length;
}

size_t PutType(std::vector<uint8_t>* out, size_t at, uint8_t type) {
  return PutOption(out, at, kOptMessageType, &type, 1);
}

size_t PutAddress(std::vector<uint8_t>* out, size_t at, uint8_t code, uint32_t address) {
  uint8_t bytes[4];
  // A byte copy keeps the memory order, so an address already in network order goes out unchanged.
  std::memcpy(bytes, &address, 4);  // already in network order in memory
  return PutOption(out, at, code, bytes, 4);
}

size_t PutMark(std::vector<uint8_t>* out, size_t at) {
  // Unlike the xid, the mark is written least significant byte first.
  const uint8_t bytes[4] = {static_cast<uint8_t>(kDhcpClientMark), static_cast<uint8_t>(kDhcpClientMark >> 8),
                            static_cast<uint8_t>(kDhcpClientMark >> 16),
                            static_cast<uint8_t>(kDhcpClientMark >> 24)};
  return PutOption(out, at, kOptClientMark, bytes, 4);
}

// Keeps memory order, giving an address in network order; BigEndianAt below instead yields a
// host-order number.
uint32_t AddressAt(const uint8_t* p) {
  uint32_t a;
  std::memcpy(&a, p, 4);
  return a;
}

uint32_t BigEndianAt(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Offsets: type at 240..242, the mark at 243..248 when asked, END at 249 (or 243), well inside the
// 300 bytes.
void CDhcpMessage::BuildDiscover(const MacAddress& mac, uint32_t xid, bool mark, std::vector<uint8_t>* out) {
  size_t at = StartMessage(mac, xid, out);
  at = PutType(out, at, DHCP_DISCOVER);
  if (mark) at = PutMark(out, at);
  (*out)[at] = kOptEnd;
}

void CDhcpMessage::BuildRequest(const MacAddress& mac, uint32_t xid, uint32_t requested, uint32_t serverId,
                                bool mark, std::vector<uint8_t>* out) {
  size_t at = StartMessage(mac, xid, out);
  at = PutType(out, at, DHCP_REQUEST);
  at = PutAddress(out, at, kOptRequestedAddress, requested);
  // A zero server id means the option is left out. With all options the REQUEST ends at 261: type
  // 240, requested 243, server id 249, mark 255.
  if (serverId != 0) at = PutAddress(out, at, kOptServerId, serverId);
  if (mark) at = PutMark(out, at);
  (*out)[at] = kOptEnd;
}

DhcpParse CDhcpMessage::ParseReply(const uint8_t* data, size_t length, DhcpReply* reply) {
  // Fewer than 240 bytes cannot hold the cookie, so nothing else is read.
  if (data == nullptr || length < kDhcpFixedSize) return DhcpParse::kTooShort;
  if (data[0] != 2) return DhcpParse::kNotReply;
  if (std::memcmp(data + kDhcpCookieOffset, kCookie, sizeof kCookie) != 0) return DhcpParse::kBadCookie;
  *reply = DhcpReply{};
  reply->xid = BigEndianAt(data + 4);
  reply->yiaddr = AddressAt(data + 16);
  reply->siaddr = AddressAt(data + 20);
  std::memcpy(reply->mac.data(), data + 28, reply->mac.size());

  bool hasType = false;
  size_t at = kDhcpFixedSize;
  while (at < length) {
    const uint8_t code = data[at];
    if (code == kOptEnd) break;
    if (code == kOptPad) {
      ++at;
      continue;
    }
    // at < length holds here, so these subtractions cannot wrap.
    if (length - at < 2) break;  // no length byte
    const size_t valueLength = data[at + 1];
    // E.g. length 250, at 245, value length 4: 250 - 245 - 2 = 3 < 4, so the walk stops and
    // earlier options stand.
    if (length - at - 2 < valueLength) break;  // value runs past the end
    const uint8_t* value = data + at + 2;
    switch (code) {
      case kOptMessageType:
        // The first option 53 wins; later repeats are skipped. Repeats of options 1, 51 and 54
        // overwrite, so the last one counts.
        if (valueLength >= 1 && !hasType) {
          reply->type = value[0];
          hasType = true;
        }
        break;
      case kOptSubnetMask:
        if (valueLength >= 4) {
          reply->hasMask = true;
          reply->mask = AddressAt(value);
        }
        break;
      case kOptLeaseTime:
        if (valueLength >= 4) {
          reply->hasLease = true;
          reply->leaseSeconds = BigEndianAt(value);
        }
        break;
      case kOptServerId:
        if (valueLength >= 4) {
          reply->hasServerId = true;
          reply->serverId = AddressAt(value);
        }
        break;
      default:
        break;
    }
    at += 2 + valueLength;
  }
  if (!hasType) return DhcpParse::kNoType;
  // A DISCOVER or REQUEST echoed back lands here, with the fixed fields already filled.
  if (reply->type != DHCP_OFFER && reply->type != DHCP_ACK && reply->type != DHCP_NAK)
    return DhcpParse::kUnknownType;
  return DhcpParse::kOk;
}

bool CDhcpMessage::ParseMac(const std::string& text, MacAddress* mac) {
  // 17 = six hex pairs and five separators.
  if (text.size() != 17) return false;
  MacAddress parsed{};
  for (size_t i = 0; i < 6; ++i) {
    // Pair i starts at 3i and its separator follows at 3i + 2; ':' and '-' may be mixed.
    const size_t at = i * 3;
    const int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i < 5 && text[at + 2] != ':' && text[at + 2] != '-') return false;
    parsed[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *mac = parsed;
  return true;
}

std::string CDhcpMessage::FormatMac(const MacAddress& mac) {
  // 17 characters and the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string CDhcpMessage::FormatAddress(uint32_t address) {
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

const char* CDhcpMessage::ParseText(DhcpParse result) {
  switch (result) {
    case DhcpParse::kOk:
      return "ok";
    case DhcpParse::kTooShort:
      return "too short";
    case DhcpParse::kNotReply:
      return "not a reply";
    case DhcpParse::kBadCookie:
      return "bad magic cookie";
    case DhcpParse::kNoType:
      return "no message type";
    case DhcpParse::kUnknownType:
      return "unknown message type";
  }
  return "?";
}

}  // namespace tevo::sim
