// The pool and the saved assignments in TQ_DHCP.ini: loading them into the
// lease table, the default file, and saving the table after every change.
//
// Saves replace the whole file at once (CAtomicFile): the text is built in
// memory, with the same bytes the line-by-line writes (ClearFile,
// AppendSection, AppendLine) would put on disk, and reaches the disk with one
// write and one flush.

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/NetAdapters.h"
#include "server/dhcp/IniFile.h"

namespace tevo {
namespace {

constexpr uint32_t kAddressNone = 0xFFFFFFFFu;  // what inet_addr gives for a bad text

// The address of a dotted-quad text, as inet_addr gives it; kAddressNone for
// anything that is not exactly four decimal numbers 0-255 separated by dots.
// Stricter than inet_addr: the short forms ("1.2.3", "127.1") and the octal
// and hexadecimal forms ("010.0.0.1", "0x7f.0.0.1") are refused, and leading
// zeros read as decimal. A text holding a NUL ends at it (as a C string does).
uint32_t InetAddr(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  uint32_t address = 0;
  if (!CNetAdapters::ParseIpv4(std::string(text), &address)) return kAddressNone;
  return address;
}

// A decimal number the way _wtoi reads one: leading blanks, an optional sign,
// the digits up to the first other character; 0 when there are none. A value
// beyond the range of int is clamped to INT_MAX or INT_MIN.
int32_t ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f' || text[i] == '\r')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  const int64_t limit = negative ? -int64_t(INT_MIN) : int64_t(INT_MAX);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;  // stays clamped while digits follow
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::string Dotted(uint32_t address) { return CNetAdapters::FormatIpv4(address); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsMacSeparator(char c) { return c == ':' || c == '-'; }

}  // namespace

int CIniFile::ReplaceWhole(std::string_view text) {
  // The line-by-line writes end with the file closed; so does this.
  CloseFile();
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 8 + 16);
  AppendDiskText(&bytes, text);
  return CAtomicFile::Replace(configPath_, bytes.data(), bytes.size()) == ATOMIC_OK ? 0 : 1;
}

int CIniFile::WriteDefaultConfig(uint32_t address) {
  // Same text as ClearFile, AppendSection("Settings") and
  // AppendLine("IPPOOL = <a.b.c.1>-255\r\n"): the pool .1 to .255 of the
  // address's network, with a blank on each side of '='.
  std::string text = "[Settings]\r\n";
  text += "IPPOOL = ";
  text += Dotted(WithLastOctet(address, 1));
  text += "-255\r\n";
  return ReplaceWhole(text);
}

int CIniFile::SaveLeaseTable(const LeaseTable& table) {
  // Same text as ClearFile, AppendSection("Settings"), the pool line, then
  // per entry with a hardware address AppendSection("DHCP_ASSIGN") and the
  // MAC and IPADDR lines. The count is recomputed from start and end.
  std::string text;
  text.reserve(64 + kLeaseEntries * 64);
  char line[96];
  text += "[Settings]\r\n";
  std::snprintf(line, sizeof line, "IPPOOL=%s-%02u\r\n\r\n", Dotted(table.start).c_str(),
                unsigned(LastOctet(table.end)));
  text += line;
  const uint32_t count = PoolCount(table.start, table.end);
  for (uint32_t i = 0; i < count && i < kLeaseEntries; ++i) {
    const LeaseEntry& entry = table.entries[i];
    if (IsZeroMac(entry.hardware)) continue;
    const uint8_t* m = entry.hardware;
    text += "[DHCP_ASSIGN]\r\n";
    std::snprintf(line, sizeof line, "MAC=%02x-%02x-%02x-%02x-%02x-%02x\r\n", m[0], m[1], m[2],
                  m[3], m[4], m[5]);
    text += line;
    std::snprintf(line, sizeof line, "IPADDR=%s\r\n\r\n", Dotted(entry.address).c_str());
    text += line;
  }
  return ReplaceWhole(text);
}

int CIniFile::IsDottedQuad(std::string_view text) {
  char ansi[kMaxValueLength + 1];
  if (ToAnsi(text, ansi, sizeof ansi) != 0) return 0;
  if (ansi[0] == '\0') return 0;
  int dots = 0;
  for (const char* p = ansi; *p; ++p) {
    if (*p == '.') {
      if (p[1] == '.') return 0;
      ++dots;
    } else if (*p < '0' || *p > '9') {
      return 0;
    }
  }
  if (dots != 3) return 0;
  // The walk allows only digits and single dots, so the conversion fails only
  // for a number above 255 or an empty part ("1.2.3."): kAddressNone, refused.
  const uint32_t address = InetAddr(ansi);
  return (address != 0 && address != kAddressNone) ? 1 : 0;
}

int CIniFile::AddAssignment(const uint8_t* mac, uint32_t address, LeaseTable* table) {
  if (!mac || !table) return 0;
  if (!InPool(*table, address)) return 0;
  const uint32_t count = PoolCount(table->start, table->end);
  for (uint32_t i = 0; i < count && i < kLeaseEntries; ++i) {
    // The first assignment of a hardware address wins.
    if (std::memcmp(table->entries[i].hardware, mac, kMacBytes) == 0) return 0;
  }
  // Inside the pool the index is below the count (start and end share the
  // network), and it is below 256 in any case.
  std::memcpy(table->entries[EntryIndex(*table, address)].hardware, mac, kMacBytes);
  return 0;
}

int CIniFile::ParseMac(uint8_t* out, size_t capacity, const char* text, size_t length,
                       uint32_t* count) {
  if (!count || (!out && capacity > 0) || (!text && length > 0)) return MAC_BAD_TEXT;
  const size_t previous = *count < capacity ? *count : capacity;
  if (previous > 0) std::memset(out, 0, previous);
  *count = 0;
  // The character at i, with NUL beyond the text's length.
  auto at = [&](size_t i) { return i < length ? text[i] : '\0'; };
  size_t i = 0;
  while (at(i) != '\0') {
    // The output is full and text remains: refused rather than written past
    // the buffer; the bytes parsed so far stay in *out.
    if (*count >= capacity) return MAC_TOO_LONG;
    const int high = HexValue(at(i));
    if (high < 0) return MAC_BAD_TEXT;
    int value = high;
    const int low = HexValue(at(i + 1));
    if (low >= 0) {
      value = high * 16 + low;
      const char after = at(i + 2);
      if (IsMacSeparator(after)) {
        i += 3;
      } else if (after == '\0') {
        i += 2;
      } else {
        return MAC_BAD_TEXT;  // twelve digits in a row end here
      }
    } else if (IsMacSeparator(at(i + 1))) {
      i += 2;
    } else if (at(i + 1) == '\0') {
      i += 1;
    } else {
      return MAC_BAD_TEXT;
    }
    out[(*count)++] = static_cast<uint8_t>(value);
  }
  return MAC_OK;
}

int CIniFile::LoadConfig(uint32_t lanAddress, const uint8_t* lanMac, LeaseTable* table) {
  if (!table) return 0;
  static const uint8_t kNoMac[kMacBytes] = {};
  const uint8_t* ownMac = lanMac ? lanMac : kNoMac;
  uint32_t fallback = 0;
  CNetAdapters::ParseIpv4(kFallbackAddress, &fallback);
  const uint32_t defaultAddress = lanAddress != 0 ? lanAddress : fallback;

  // No file: the default file, and the default pool from the LAN address up.
  if (OpenForRead() == 0) {
    WriteDefaultConfig(defaultAddress);
    SetDefaultPool(table, defaultAddress);
    ReserveOwn(table, lanAddress, ownMac);
    return 1;
  }
  CloseFile();  // the open served only to see whether the file exists

  // Reads the next entry of the current section that splits at '=' into a
  // non-empty key and a non-empty value of at most kMaxValueLength
  // characters. A longer value is refused like an empty one: the entry is
  // skipped. False when the section ends.
  std::string entry;
  std::string key;
  std::string value;
  auto nextPair = [&]() {
    while (NextEntry(&entry)) {
      if (SplitEntry(&key, &value, entry, '=') != 0) continue;
      if (key.empty() || value.empty() || value.size() > kMaxValueLength) continue;
      return true;
    }
    return false;
  };

  // The pool: the first usable entry of the first Settings section decides.
  if (FindSection("Settings", 1) && nextPair() && key == "IPPOOL") {
    std::string startText;
    std::string endText;
    if (SplitEntry(&startText, &endText, value, '-') == 0 && IsDottedQuad(startText)) {
      const uint32_t first = InetAddr(startText);
      uint32_t lo = LastOctet(first);
      // int read as unsigned: a negative end compares above every octet.
      uint32_t hi = static_cast<uint32_t>(ReadDecimal(endText));
      if (lo > hi) std::swap(lo, hi);
      uint32_t start = WithLastOctet(first, static_cast<uint8_t>(lo));
      uint32_t end = WithLastOctet(first, static_cast<uint8_t>(hi));
      if (!SameNetwork(start, lanAddress)) {
        // The PC has moved to another network: the file becomes the default
        // for the new network (which drops the saved assignments). Without a
        // LAN address the file's network is kept.
        uint32_t network = start;
        if (lanAddress != 0) {
          CloseFile();
          WriteDefaultConfig(lanAddress);
          network = lanAddress;
        }
        start = WithLastOctet(network, 1);
        end = WithLastOctet(network, 255);
      }
      SetPool(table, start, LastOctet(end));
      ReserveOwn(table, lanAddress, ownMac);
    }
  }

  // The assignments. The current hardware address and address carry over
  // from one section to the next: a section lacking a key reuses the value of
  // the section before.
  uint8_t mac[kMacBytes] = {};
  uint32_t address = 0;
  uint8_t parsed[kMaxMacBytes] = {};
  uint32_t parsedCount = 16;
  char ansi[kMaxValueLength + 1];
  for (uint32_t k = 1; k <= kLeaseEntries; ++k) {
    if (FindSection("DHCP_ASSIGN", static_cast<uint16_t>(k)) == 0) break;
    while (nextPair()) {
      if (key == "MAC") {
        ToAnsi(value, ansi, sizeof ansi);
        // Only the first six bytes are used; a failed parse keeps the
        // current hardware address.
        if (ParseMac(parsed, sizeof parsed, ansi, std::strlen(ansi), &parsedCount) == MAC_OK) {
          std::memcpy(mac, parsed, kMacBytes);
        }
      } else if (key == "IPADDR") {
        ToAnsi(value, ansi, sizeof ansi);
        // A bad text gives 0xFFFFFFFF as inet_addr would, and that value
        // carries over to the next section like any other.
        address = InetAddr(ansi);
      }
    }
    // 0xFFFFFFFF (a bad text, or "255.255.255.255") lies above every pool
    // except one on 255.255.255.x ending at .255, where it would take the
    // last entry; it is never assigned.
    if (address != 0 && address != kAddressNone && !IsZeroMac(mac)) {
      AddAssignment(mac, address, table);
    }
  }

  if (table->start != 0 && table->end != 0) {
    SaveLeaseTable(*table);
    return 0;
  }

  // The file held no usable pool.
  WriteDefaultConfig(defaultAddress);
  SetDefaultPool(table, defaultAddress);
  ReserveOwn(table, lanAddress, ownMac);
  return 0;
}

}  // namespace tevo
