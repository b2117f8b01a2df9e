// The portable part of the adapter list: the list file that stands in for the
// system's list, and the dotted-quad conversions.

#include "platform/NetAdapters.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tevo {
namespace {

// Only spaces and tabs are stripped at the front, while the end also loses '\r', so CRLF line ends
// are accepted.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

// Both cases are accepted; any other character gives -1, which fails the byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "00:1a:2B-3c..." into bytes; empty text gives no bytes.
bool ParseHardware(const std::string& text, std::vector<uint8_t>* bytes) {
  // Each byte must be exactly two hex digits, with one ':' or '-' between bytes (the two may be
  // mixed). "0:1a" fails because "0:" is not two digits, and a ninth byte fails at the limit check
  // before it is parsed.
  bytes->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (bytes->size() == NetAdapter::kMaxHardwareBytes) return false;
    if (i + 2 > text.size()) return false;
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(uint8_t(hi * 16 + lo));
    i += 2;
    if (i == text.size()) break;
    if (text[i] != ':' && text[i] != '-') return false;
    ++i;
    if (i == text.size()) return false;  // a separator must be followed by a byte
  }
  return true;
}

bool ParseOptionalIpv4(const std::string& text, uint32_t* address) {
  if (text.empty()) {
    *address = 0;
    return true;
  }
  return CNetAdapters::ParseIpv4(text, address);
}

bool ParseLine(const std::string& line, NetAdapter* adapter) {
  // The last four commas separate the fixed fields from the description.
  size_t cuts[4];
  size_t end = line.size();
  for (int k = 3; k >= 0; --k) {
    // end 0 means the last comma found sat at position 0, leaving no room for another; rfind(end -
    // 1) would wrap.
    if (end == 0) return false;
    const size_t comma = line.rfind(',', end - 1);
    if (comma == std::string::npos) return false;
    cuts[k] = comma;
    end = comma;
  }
  adapter->description = Trim(line.substr(0, cuts[0]));
  const std::string hardware = Trim(line.substr(cuts[0] + 1, cuts[1] - cuts[0] - 1));
  const std::string address = Trim(line.substr(cuts[1] + 1, cuts[2] - cuts[1] - 1));
  const std::string mask = Trim(line.substr(cuts[2] + 1, cuts[3] - cuts[2] - 1));
  const std::string gateway = Trim(line.substr(cuts[3] + 1));
  // On failure the adapter may be partly written; ParseList discards it.
  return ParseHardware(hardware, &adapter->hardware) &&
         ParseOptionalIpv4(address, &adapter->address) && ParseOptionalIpv4(mask, &adapter->mask) &&
         ParseOptionalIpv4(gateway, &adapter->gateway);
}

}  // namespace

// An empty TEVO_ADAPTERS counts as unset.
int CNetAdapters::List(std::vector<NetAdapter>* adapters) {
  if (!adapters) return ADAPTERS_FAILED;
  const char* file = std::getenv(kListFileVariable);
  if (file && *file) return ReadListFile(file, adapters);
  return ListSystem(adapters);
}

int CNetAdapters::ReadListFile(const std::string& path, std::vector<NetAdapter>* adapters) {
  if (!adapters) return ADAPTERS_FAILED;
  adapters->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return ADAPTERS_FAILED;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a read error fails; reaching the end of the file is normal.
  if (in.bad()) return ADAPTERS_FAILED;
  return ParseList(text.data(), text.size(), adapters);
}

int CNetAdapters::ParseList(const char* text, size_t length, std::vector<NetAdapter>* adapters,
                            int* badLine) {
  if (!adapters) return ADAPTERS_FAILED;
  adapters->clear();
  // A null text with length 0 is an empty list.
  if (!text && length > 0) return ADAPTERS_FAILED;
  // Collected apart and moved in at the end, so a bad line leaves *adapters empty.
  std::vector<NetAdapter> parsed;
  size_t pos = 0;
  int lineNo = 0;
  while (pos < length) {
    size_t eol = pos;
    while (eol < length && text[eol] != '\n') ++eol;
    // Every line is counted, blank and comment lines too, so badLine matches the file's numbering.
    // A last line without '\n' is still read.
    ++lineNo;
    const std::string line = Trim(std::string(text + pos, eol - pos));
    pos = eol + 1;
    // Trimmed first, so an indented "# x" is also a comment.
    if (line.empty() || line[0] == '#') continue;
    NetAdapter adapter;
    if (!ParseLine(line, &adapter)) {
      if (badLine) *badLine = lineNo;
      return ADAPTERS_BAD_LINE;
    }
    parsed.push_back(std::move(adapter));
  }
  *adapters = std::move(parsed);
  return ADAPTERS_OK;
}

bool CNetAdapters::ParseIpv4(const std::string& text, uint32_t* address) {
  uint8_t octets[4];
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    unsigned value = 0;
    size_t digits = 0;
    // At most three digits per octet: in "0001.2.3.4" the fourth digit fails the '.' check. "010"
    // reads as decimal 10.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      value = value * 10 + unsigned(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    octets[k] = uint8_t(value);
  }
  // Trailing text fails: "1.2.3.4.5" stops at the fifth part.
  if (i != text.size()) return false;
  // Network order in memory: the first octet in the lowest-addressed byte.
  uint32_t value = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(&value);
  for (int k = 0; k < 4; ++k) bytes[k] = octets[k];
  // A null address only validates the text.
  if (address) *address = value;
  return true;
}

std::string CNetAdapters::FormatIpv4(uint32_t address) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace tevo
