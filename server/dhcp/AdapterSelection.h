#pragma once
// The PC's own wired network adapters and the choice of its LAN address.
//
// ReadAdapters copies the system's adapter list into the table, leaving out
// adapters whose description (upper-cased) contains "WIFI" or "WIRELESS";
// an adapter with an automatic link-local address (169.254.x.x with mask
// 255.255.0.0) is recorded with address, mask and gateway 0 but keeps its
// hardware address. SelectAdapter refills the table and takes the last entry
// with an address as the LAN address; with none, the previous choice stays.
// Once known, the LAN address stays known for the run.
//
// An all-zero hardware address is never the PC's own: interfaces without a
// hardware address (tun, WireGuard, PPP) report one, and any client may send
// one. An entry holding it matches no client, and a selected adapter holding
// it leaves the PC's hardware address empty, so no lease entry is reserved
// for it.
//
// Each entry keeps a DISCOVER counter: the DHCPDISCOVERs seen from its
// hardware address while the PC had no LAN address. Counters belong to the
// table index and survive refills.
//
// Thread rules: every member may be called from any thread. SelectAdapter
// runs on the window thread (start-up, discovery ticks) and on the DHCP
// receive thread; the table is guarded by a mutex, the known flag and the
// LAN address are atomic words that readers take as they find them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/NetAdapters.h"

namespace tevo {

struct AdapterEntry {
  uint32_t address = 0;  // network order in memory; 0 when not usable
  uint32_t mask = 0;
  uint32_t gateway = 0;
  uint8_t hardware[20] = {};  // the bytes the system reports (at most 8), rest zero
  int32_t discoverCount = 0;
  uint32_t interfaceIndex = 0;  // the system's interface; 0 when unknown
};

struct AdapterTable {
  static constexpr size_t kCapacity = 1000;
  AdapterEntry entries[kCapacity];
  uint32_t count = 0;
};

class CAdapterSelection {
 public:
  using AdapterLister = std::function<int(std::vector<NetAdapter>*)>;

  // `lister` gives the system's adapters; default CNetAdapters::List.
  explicit CAdapterSelection(AdapterLister lister = {});
  CAdapterSelection(const CAdapterSelection&) = delete;
  CAdapterSelection& operator=(const CAdapterSelection&) = delete;

  // Fills `table` from `adapters` (in order, wireless ones left out, at most
  // kCapacity). Returns the number of entries written. Counters untouched.
  static uint32_t ReadAdapters(const std::vector<NetAdapter>& adapters, AdapterTable* table);
  // Reads the system's adapters into this object's table and picks the LAN
  // address. A failed query leaves count 0 and the previous choice. Always 0.
  int SelectAdapter();

  bool LanAddressKnown() const { return known_.load(); }
  // The PC's LAN address (network order in memory); 0 while none is known.
  uint32_t LanAddress() const { return lanAddress_.load(); }
  // Makes `address` the LAN address and marks it known (an acknowledged
  // request from one of the PC's own adapters).
  void SetLanAddress(uint32_t address);
  // The hardware address (first 6 bytes) of the selected adapter into
  // `mac`; all zero while none is selected.
  void SelectedHardware(uint8_t* mac) const;
  // The system's interface index of the selected adapter: where broadcasts
  // for the controllers leave. 0 while none is selected or the adapter's
  // interface is unknown.
  uint32_t SelectedInterface() const { return selectedInterface_.load(); }

  uint32_t AdapterCount() const;
  // True when the first 6 hardware bytes of some entry equal `mac`; never
  // for an all-zero `mac`.
  bool IsOwnHardware(const uint8_t* mac) const;
  // Adds 1 to the DISCOVER counter of every entry whose hardware address is
  // `mac`; returns how many of them now count more than 1. An all-zero `mac`
  // counts nowhere (0).
  int CountDiscover(const uint8_t* mac);
  // A copy of the table (for tests and diagnostics).
  void CopyTable(AdapterTable* out) const;

 private:
  AdapterLister lister_;
  mutable std::mutex mutex_;  // guards table_ and selectedHardware_
  AdapterTable table_;
  uint8_t selectedHardware_[6] = {};
  std::atomic<bool> known_{false};
  std::atomic<uint32_t> lanAddress_{0};
  std::atomic<uint32_t> selectedInterface_{0};
};

}  // namespace tevo
