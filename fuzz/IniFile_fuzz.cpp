// Feeds arbitrary bytes to the TQ_DHCP.ini reader: the bytes become the file,
// the loader reads the pool and the assignments from it (with and without a
// LAN address), every section is read back, and the bytes go to the hardware
// address parser as well. The sanitizers catch any read or write out of
// bounds; the checks below catch a table that breaks its own rules.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/dhcp/IniFile.h"

namespace {

std::string gFolder;

void RemoveFolder() {
  for (const char* name : {"/TQ_DHCP.ini", "/TQ_DHCP.ini.tmp"}) std::remove((gFolder + name).c_str());
  rmdir(gFolder.c_str());
}

// A private folder, made once; in memory where possible, since every load
// flushes its save to disk.
const std::string& Folder() {
  if (gFolder.empty()) {
    char inMemory[] = "/dev/shm/tevo-ini-fuzz.XXXXXX";
    char onDisk[] = "/tmp/tevo-ini-fuzz.XXXXXX";
    const char* made = mkdtemp(inMemory);
    if (!made) made = mkdtemp(onDisk);
    if (!made) std::abort();
    gFolder = made;
    std::atexit(RemoveFolder);
  }
  return gFolder;
}

void ReadSections(tevo::CIniFile& ini, const char* name) {
  std::string entry;
  std::string key;
  std::string value;
  for (uint16_t n = 1; n <= 8 && ini.FindSection(name, n) == 1; ++n) {
    while (ini.NextEntry(&entry) == 1) tevo::CIniFile::SplitEntry(&key, &value, entry, '=');
  }
  ini.CloseFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tevo::CIniFile ini(Folder());
  {
    std::FILE* file = std::fopen(ini.ConfigPath().c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
  }

  // The first byte chooses between a LAN address on 192.168.7.x and none.
  const uint8_t lanBytes[4] = {192, 168, 7, 20};
  uint32_t lan = 0;
  if (size > 0 && (data[0] & 1)) std::memcpy(&lan, lanBytes, 4);
  const uint8_t mac[tevo::kMacBytes] = {2, 0, 0, 0, 0, 1};
  auto table = std::make_unique<tevo::LeaseTable>();
  ini.LoadConfig(lan, mac, table.get());
  if (ini.IsOpen()) std::abort();
  if (table->start == 0 || table->end == 0) std::abort();  // a pool always results
  if (!tevo::SameNetwork(table->start, table->end)) std::abort();
  if (lan != 0 && !tevo::SameNetwork(table->start, lan)) std::abort();
  if (table->count != tevo::PoolCount(table->start, table->end)) std::abort();

  // Read the rewritten file back.
  ReadSections(ini, "Settings");
  ReadSections(ini, "DHCP_ASSIGN");

  // Then the raw bytes as a file once more, read section by section.
  {
    std::FILE* file = std::fopen(ini.ConfigPath().c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
  }
  ReadSections(ini, "Settings");
  ReadSections(ini, "DHCP_ASSIGN");

  uint8_t parsed[tevo::CIniFile::kMaxMacBytes] = {};
  uint32_t count = 16;
  tevo::CIniFile::ParseMac(parsed, sizeof parsed, reinterpret_cast<const char*>(data), size, &count);
  if (count > sizeof parsed) std::abort();
  tevo::CIniFile::IsDottedQuad(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
