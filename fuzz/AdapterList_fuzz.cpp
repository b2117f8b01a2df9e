// Feeds arbitrary text to the reader of the adapter list file; the sanitizers
// catch any read past the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/NetAdapters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> text(data, data + size);
  std::vector<tevo::NetAdapter> adapters;
  int badLine = 0;
  tevo::CNetAdapters::ParseList(text.data(), text.size(), &adapters, &badLine);
  for (const tevo::NetAdapter& adapter : adapters) {
    tevo::CNetAdapters::FormatIpv4(adapter.address);
  }
  return 0;
}
