#include "server/dhcp/AdapterSelection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "server/dhcp/LeaseTable.h"

namespace tevo {

namespace {

// Only this much of a description is looked at: the size of the description
// field of the system's adapter record.
constexpr size_t kDescriptionBytes = 132;

bool IsWireless(const std::string& description) {
  std::string upper(description, 0, std::min(description.size(), kDescriptionBytes));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string_view text(upper);
  return text.find("WIFI") != std::string_view::npos ||
         text.find("WIRELESS") != std::string_view::npos;
}

// An automatic link-local address: 169.254.x.x with mask exactly 255.255.0.0.
// Addresses are in network order in memory, so the octets are the bytes in
// memory order.
bool IsLinkLocal(uint32_t address, uint32_t mask) {
  uint8_t a[4];
  uint8_t m[4];
  std::memcpy(a, &address, 4);
  std::memcpy(m, &mask, 4);
  return a[0] == 169 && a[1] == 254 && m[0] == 255 && m[1] == 255 && m[2] == 0 && m[3] == 0;
}

}  // namespace

CAdapterSelection::CAdapterSelection(AdapterLister lister) : lister_(std::move(lister)) {
  if (!lister_) lister_ = CNetAdapters::List;
}

uint32_t CAdapterSelection::ReadAdapters(const std::vector<NetAdapter>& adapters,
                                         AdapterTable* table) {
  uint32_t count = 0;
  for (const NetAdapter& adapter : adapters) {
    if (count >= AdapterTable::kCapacity) break;
    if (IsWireless(adapter.description)) continue;
    AdapterEntry& entry = table->entries[count];
    std::memset(entry.hardware, 0, sizeof entry.hardware);
    if (IsLinkLocal(adapter.address, adapter.mask)) {
      entry.address = 0;
      entry.mask = 0;
      entry.gateway = 0;
    } else {
      entry.address = adapter.address;
      entry.mask = adapter.mask;
      entry.gateway = adapter.gateway;
    }
    const size_t bytes = std::min(adapter.hardware.size(), NetAdapter::kMaxHardwareBytes);
    if (bytes > 0) std::memcpy(entry.hardware, adapter.hardware.data(), bytes);
    entry.interfaceIndex = adapter.interfaceIndex;
    // The DISCOVER counter belongs to the index and is left as it was.
    ++count;
  }
  table->count = count;
  return count;
}

int CAdapterSelection::SelectAdapter() {
  // The query may be slow (or read a file): run it outside the lock.
  std::vector<NetAdapter> adapters;
  const int result = lister_(&adapters);
  std::lock_guard<std::mutex> lock(mutex_);
  if (result != ADAPTERS_OK) {
    // The failed query leaves no entry; the previous choice stays.
    table_.count = 0;
    return 0;
  }
  const uint32_t count = ReadAdapters(adapters, &table_);
  const AdapterEntry* chosen = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (table_.entries[i].address != 0) chosen = &table_.entries[i];
  }
  if (chosen != nullptr) {
    // An adapter without a hardware address leaves the reference empty (all
    // zero): nothing is the PC's own through it.
    std::memcpy(selectedHardware_, chosen->hardware, kMacBytes);
    selectedInterface_.store(chosen->interfaceIndex);
    lanAddress_.store(chosen->address);
    known_.store(true);
  }
  return 0;
}

void CAdapterSelection::SetLanAddress(uint32_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  lanAddress_.store(address);
  known_.store(true);
}

void CAdapterSelection::SelectedHardware(uint8_t* mac) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(mac, selectedHardware_, kMacBytes);
}

uint32_t CAdapterSelection::AdapterCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.count;
}

bool CAdapterSelection::IsOwnHardware(const uint8_t* mac) const {
  // All zero is what interfaces without a hardware address report; a client
  // sending it is no adapter of the PC.
  if (IsZeroMac(mac)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < table_.count; ++i) {
    if (std::memcmp(table_.entries[i].hardware, mac, kMacBytes) == 0) return true;
  }
  return false;
}

int CAdapterSelection::CountDiscover(const uint8_t* mac) {
  if (IsZeroMac(mac)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  int answered = 0;
  for (uint32_t i = 0; i < table_.count; ++i) {
    AdapterEntry& entry = table_.entries[i];
    if (std::memcmp(entry.hardware, mac, kMacBytes) != 0) continue;
    if (entry.discoverCount < INT32_MAX) ++entry.discoverCount;
    if (entry.discoverCount > 1) ++answered;
  }
  return answered;
}

void CAdapterSelection::CopyTable(AdapterTable* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *out = table_;
}

}  // namespace tevo
