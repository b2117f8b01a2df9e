/*
 * Parses a controller's 30-byte identification, recognizes and skips leading keep-alive marks, and
 * turns a serial's four bytes into a number.
 */
#include "server/transport/LanMessage.h"

#include <cstring>

namespace tevo {

int CLanMessage::ParseIdent(const uint8_t* data, size_t length, LanIdent* ident) {
  if (!data || length != kIdentLength) return IDENT_WRONG_LENGTH;
  if (std::memcmp(data, kIdentMark, kIdentMarkLength) != 0) return IDENT_BAD_MARK;
  if (ident) {
    std::memcpy(ident->serial, data + kSerialOffset, sizeof ident->serial);
    // Read signed: a byte of 0xFF gives id -1.
    ident->clientId = static_cast<int8_t>(data[kClientIdOffset]);
  }
  return IDENT_OK;
}

bool CLanMessage::IsKeepAlive(const uint8_t* data, size_t length) {
  return data && length >= sizeof kKeepAlive && std::memcmp(data, kKeepAlive, sizeof kKeepAlive) == 0;
}

size_t CLanMessage::KeepAlivePrefix(const uint8_t* data, size_t length) {
  size_t skipped = 0;
  while (data && IsKeepAlive(data + skipped, length - skipped)) skipped += sizeof kKeepAlive;
  return skipped;
}

uint32_t CLanMessage::SerialNumber(const uint8_t serial[4]) {
  // Bytes 01 02 03 04 give 0x04030201.
  return static_cast<uint32_t>(serial[0]) | (static_cast<uint32_t>(serial[1]) << 8) |
         (static_cast<uint32_t>(serial[2]) << 16) | (static_cast<uint32_t>(serial[3]) << 24);
}

}  // namespace tevo
