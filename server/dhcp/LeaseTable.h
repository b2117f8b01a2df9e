#pragma once
// The address pool of the built-in DHCP server and who holds which address.
//
// The pool lies inside one /24 network: every entry's address has the pool
// start's first three octets, and all address arithmetic is on the last
// octet. Entry i holds start + i; the entry of an address is
// (address's last octet - start's last octet) modulo 256.
//
// Addresses are IPv4 values in network order in memory (the first octet in
// the lowest-addressed byte, as inet_addr gives them). Order comparisons
// convert them to host order first (HostOrder).
//
// The table is plain data: whoever owns it decides who may touch it (the DHCP
// server fills it before its receive thread starts; afterwards only that
// thread changes it).

#include <cstddef>
#include <cstdint>

namespace tevo {

inline constexpr size_t kMacBytes = 6;
inline constexpr size_t kLeaseEntries = 256;

struct LeaseEntry {
  uint32_t address = 0;
  uint8_t hardware[kMacBytes] = {};  // all zero: the entry belongs to nobody
  uint32_t bound = 0;  // 1 once a REQUEST for the address was acknowledged; never saved
};

struct LeaseTable {
  uint32_t start = 0;  // 0: no pool
  uint32_t end = 0;    // same first three octets as start; 0: no pool
  uint32_t count = 0;  // ((end's last octet - start's last octet) mod 256) + 1
  LeaseEntry entries[kLeaseEntries];
};

// Octet `index` (0 = first) of an address.
uint8_t Octet(uint32_t address, int index);
// The fourth octet.
uint8_t LastOctet(uint32_t address);
// `address` with its fourth octet replaced.
uint32_t WithLastOctet(uint32_t address, uint8_t last);
// Builds an address from its four octets, first octet first.
uint32_t MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// The address as a number whose order is the address order.
uint32_t HostOrder(uint32_t address);
// True when the first three octets are equal.
bool SameNetwork(uint32_t a, uint32_t b);
// True when all six bytes are zero.
bool IsZeroMac(const uint8_t* mac);

// ((end's last octet - start's last octet) mod 256) + 1.
uint32_t PoolCount(uint32_t start, uint32_t end);
// The entry index of `address` relative to the table's start (mod 256).
uint32_t EntryIndex(const LeaseTable& table, uint32_t address);
// True when start <= address <= end in host order.
bool InPool(const LeaseTable& table, uint32_t address);

// Sets start and end (end's first three octets are start's), the count, and
// the addresses of entries 0 to count-1. Hardware addresses and bound flags
// are left as they are.
void SetPool(LeaseTable* table, uint32_t start, uint8_t endLast);
// The default pool for `address`: from the address itself to .255 of its
// network.
void SetDefaultPool(LeaseTable* table, uint32_t address);
// When `lanAddress` is not 0, `mac` is not all zero and the address's entry
// index is below the count, that entry gets hardware address `mac`.
void ReserveOwn(LeaseTable* table, uint32_t lanAddress, const uint8_t* mac);

}  // namespace tevo
