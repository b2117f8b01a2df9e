/*
 * Pool arithmetic for the lease table. Octets are read and written through memcpy on the address's
 * bytes in memory, so octet 0 is always the lowest-addressed byte on any host. SetPool works out
 * end, count and the entry addresses from the start, and EntryIndex maps an address back to its
 * entry by the last-octet difference.
 */
#include "server/dhcp/LeaseTable.h"

#include <cstring>

namespace tevo {

uint8_t Octet(uint32_t address, int index) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, 4);
  // Masking with 3 keeps any index inside the four bytes; index 4 reads octet 0.
  return bytes[index & 3];
}

uint8_t LastOctet(uint32_t address) { return Octet(address, 3); }

uint32_t WithLastOctet(uint32_t address, uint8_t last) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, 4);
  bytes[3] = last;
  uint32_t out;
  std::memcpy(&out, bytes, 4);
  return out;
}

uint32_t MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t out;
  std::memcpy(&out, bytes, 4);
  return out;
}

uint32_t HostOrder(uint32_t address) {
  return (uint32_t(Octet(address, 0)) << 24) | (uint32_t(Octet(address, 1)) << 16) |
         (uint32_t(Octet(address, 2)) << 8) | uint32_t(Octet(address, 3));
}

bool SameNetwork(uint32_t a, uint32_t b) {
  return Octet(a, 0) == Octet(b, 0) && Octet(a, 1) == Octet(b, 1) && Octet(a, 2) == Octet(b, 2);
}

bool IsZeroMac(const uint8_t* mac) {
  for (size_t i = 0; i < kMacBytes; ++i)
    if (mac[i] != 0) return false;
  return true;
}

uint32_t PoolCount(uint32_t start, uint32_t end) {
  // The uint8_t cast wraps. Start .200 with end .10 gives 66 + 1 = 67, and start .0 with end .255
  // gives 256, the full entry array.
  return static_cast<uint8_t>(LastOctet(end) - LastOctet(start)) + 1u;
}

uint32_t EntryIndex(const LeaseTable& table, uint32_t address) {
  // The network is not checked. Start .10 with address .5 gives 251, which ReserveOwn then
  // compares with count.
  return static_cast<uint8_t>(LastOctet(address) - LastOctet(table.start));
}

bool InPool(const LeaseTable& table, uint32_t address) {
  const uint32_t a = HostOrder(address);
  return HostOrder(table.start) <= a && a <= HostOrder(table.end);
}

void SetPool(LeaseTable* table, uint32_t start, uint8_t endLast) {
  table->start = start;
  table->end = WithLastOctet(start, endLast);
  table->count = PoolCount(table->start, table->end);
  const uint8_t first = LastOctet(start);
  for (uint32_t i = 0; i < table->count; ++i) {
    // The cast wraps the last octet inside the network. Entries at and past count keep their old
    // addresses.
    table->entries[i].address = WithLastOctet(start, static_cast<uint8_t>(first + i));
  }
}

void SetDefaultPool(LeaseTable* table, uint32_t address) { SetPool(table, address, 255); }

void ReserveOwn(LeaseTable* table, uint32_t lanAddress, const uint8_t* mac) {
  // An all-zero hardware address is nobody's: nothing to reserve.
  if (lanAddress == 0 || IsZeroMac(mac)) return;
  const uint32_t index = EntryIndex(*table, lanAddress);
  if (index < table->count) std::memcpy(table->entries[index].hardware, mac, kMacBytes);
}

}  // namespace tevo
