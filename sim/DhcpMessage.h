#pragma once
// The controller's DHCP messages: DISCOVER and REQUEST as a controller card
// sends them, and the server's replies (OFFER, ACK, NAK) read back.
//
// Layout: the BOOTP fixed part (op, htype, hlen, hops, xid, secs, flags,
// ciaddr, yiaddr, siaddr, giaddr, chaddr[16], sname[64], file[128]), the
// magic cookie 63 82 53 63 at offset 236, then options (code, length, value)
// from offset 240 up to END (255). A controller identifies itself with
// option 102 carrying the mark 0x5A17C3E9 as 4 little-endian bytes
// (E9 C3 17 5A).
//
// Built messages are padded with zeros after END to the classic 300-byte
// BOOTP size. The parser never reads past the length it is given. Addresses
// are uint32_t in network order in memory (first octet in the lowest byte).
// The xid is written and read most significant byte first.
//
// Every function is stateless and may run on any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevo::sim {

using MacAddress = std::array<uint8_t, 6>;

inline constexpr uint32_t kDhcpClientMark = 0x5A17C3E9;
inline constexpr size_t kDhcpFixedSize = 240;   // fixed part and magic cookie
inline constexpr size_t kDhcpBuiltSize = 300;   // size of every message built here
inline constexpr size_t kDhcpCookieOffset = 236;

enum DhcpMessageType : uint8_t {
  DHCP_DISCOVER = 1,
  DHCP_OFFER = 2,
  DHCP_REQUEST = 3,
  DHCP_ACK = 5,
  DHCP_NAK = 6,
};

// What ParseReply made of a datagram.
enum class DhcpParse {
  kOk,
  kTooShort,     // fewer bytes than the fixed part and cookie
  kNotReply,     // op is not 2 (BOOTREPLY)
  kBadCookie,    // bytes 236..239 are not the magic cookie
  kNoType,       // no option 53 before END or the end of the datagram
  kUnknownType,  // option 53 is not OFFER, ACK or NAK
};

// The fields of a server reply that a client uses. Options absent from the
// reply leave their has* flag false and their value 0.
struct DhcpReply {
  uint8_t type = 0;  // DHCP_OFFER, DHCP_ACK or DHCP_NAK
  uint32_t xid = 0;
  MacAddress mac{};  // chaddr bytes 0..5
  uint32_t yiaddr = 0;
  uint32_t siaddr = 0;
  bool hasMask = false;
  uint32_t mask = 0;  // option 1
  bool hasLease = false;
  uint32_t leaseSeconds = 0;  // option 51, host order
  bool hasServerId = false;
  uint32_t serverId = 0;  // option 54
};

class CDhcpMessage {
 public:
  // DISCOVER: op 1, htype 1, hlen 6, xid, flags 0x8000 (broadcast), chaddr =
  // mac, the cookie, option 53 = 1, option 102 with the mark when `mark`,
  // END. *out is replaced (its capacity reused).
  static void BuildDiscover(const MacAddress& mac, uint32_t xid, bool mark, std::vector<uint8_t>* out);
  // REQUEST: as DISCOVER with option 53 = 3, 50 = `requested`, 54 =
  // `serverId` (left out when 0), then 102 when `mark`, END.
  static void BuildRequest(const MacAddress& mac, uint32_t xid, uint32_t requested, uint32_t serverId,
                           bool mark, std::vector<uint8_t>* out);

  // Reads a server reply of `length` bytes. An option whose length byte or
  // value runs past the end ends the walk (what came before it counts); pad
  // bytes (0) are skipped; options 1, 51 and 54 shorter than 4 bytes are
  // ignored. *reply is filled only as far as the result says: on kOk
  // completely, otherwise unspecified.
  static DhcpParse ParseReply(const uint8_t* data, size_t length, DhcpReply* reply);

  // "aa:bb:cc:dd:ee:ff" (':' or '-' between the six hex pairs).
  static bool ParseMac(const std::string& text, MacAddress* mac);
  static std::string FormatMac(const MacAddress& mac);
  // An address in network order as a dotted quad, first octet first.
  static std::string FormatAddress(uint32_t address);
  static const char* ParseText(DhcpParse result);
};

}  // namespace tevo::sim
