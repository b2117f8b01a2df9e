// Feeds arbitrary bytes, as a controller's first read and as a received
// piece, to the identification and keep-alive tests; the sanitizers catch any
// read past the input (the input is copied to a buffer of its exact size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/transport/LanMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  tevo::LanIdent ident;
  if (tevo::CLanMessage::ParseIdent(bytes.data(), bytes.size(), &ident) == tevo::IDENT_OK) {
    volatile uint32_t sink = tevo::CLanMessage::SerialNumber(ident.serial) ^ uint32_t(ident.clientId);
    (void)sink;
  }
  volatile bool keepAlive = tevo::CLanMessage::IsKeepAlive(bytes.data(), bytes.size());
  (void)keepAlive;
  // Whole marks only, never past the input.
  const size_t marks = tevo::CLanMessage::KeepAlivePrefix(bytes.data(), bytes.size());
  if (marks % 4 != 0 || marks > bytes.size()) __builtin_trap();
  return 0;
}
