// The identification and keep-alive tests on controller bytes.

#include "server/transport/LanMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tevo {
namespace {

// Builds a valid identification of kIdentLength bytes (30, since the 29- and 31-byte cases below
// are refused), filled with 0xEE. It has the 19-byte mark at offset 0, the serial at 20..23 and
// the id byte at 24. Byte 19 and bytes 25..29 keep the filler, which the last check of
// RefusedIdentifications shows is never examined.
std::vector<uint8_t> GoodIdent() {
  std::vector<uint8_t> bytes(CLanMessage::kIdentLength, 0xEE);
  std::memcpy(bytes.data(), "TEVO_VRC_CONTROLLER", 19);
  // Lowest byte first: SerialNumber reads these four bytes back as 0x12345678.
  const uint8_t serial[4] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(bytes.data() + 20, serial, 4);
  bytes[24] = 0x05;
  return bytes;
}

TEST(LanMessageTest, IdentificationFields) {
  LanIdent ident;
  const std::vector<uint8_t> bytes = GoodIdent();
  ASSERT_EQ(IDENT_OK, CLanMessage::ParseIdent(bytes.data(), bytes.size(), &ident));
  EXPECT_EQ(0x12345678u, CLanMessage::SerialNumber(ident.serial));
  EXPECT_EQ(5, ident.clientId);

  // The id byte is signed.
  const struct {
    uint8_t byte;
    int32_t id;
  } ids[] = {{0x00, 0}, {0x7F, 127}, {0x80, -128}, {0xC8, -56}, {0xFF, -1}};
  for (const auto& c : ids) {
    std::vector<uint8_t> b = GoodIdent();
    b[24] = c.byte;
    ASSERT_EQ(IDENT_OK, CLanMessage::ParseIdent(b.data(), b.size(), &ident));
    EXPECT_EQ(c.id, ident.clientId) << int(c.byte);
  }
}

TEST(LanMessageTest, RefusedIdentifications) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> shortOne = GoodIdent();
  shortOne.pop_back();
  cases.push_back({"29 bytes", shortOne, IDENT_WRONG_LENGTH});
  std::vector<uint8_t> longOne = GoodIdent();
  longOne.push_back(0);
  cases.push_back({"31 bytes", longOne, IDENT_WRONG_LENGTH});
  cases.push_back({"empty", {}, IDENT_WRONG_LENGTH});
  for (size_t at : {size_t(0), size_t(9), size_t(18)}) {
    std::vector<uint8_t> b = GoodIdent();
    // XOR with 0x20 flips the case of a mark letter; offsets 0, 9 and 18 test the first, a middle
    // and the last byte of the mark.
    b[at] ^= 0x20;
    cases.push_back({"mark changed", b, IDENT_BAD_MARK});
  }
  for (const Case& c : cases) {
    LanIdent ident;
    // A preset id shows that ParseIdent leaves the output untouched on every refusal.
    ident.clientId = 77;
    EXPECT_EQ(c.expected, CLanMessage::ParseIdent(c.bytes.data(), c.bytes.size(), &ident)) << c.name;
    EXPECT_EQ(77, ident.clientId) << c.name;
  }
  // Bytes outside the mark, serial and id are not examined.
  std::vector<uint8_t> b = GoodIdent();
  b[19] = 0;
  b[29] = 0x55;
  // A null output is accepted when only the check is wanted.
  EXPECT_EQ(IDENT_OK, CLanMessage::ParseIdent(b.data(), b.size(), nullptr));
}

TEST(LanMessageTest, KeepAliveMark) {
  const struct {
    std::vector<uint8_t> bytes;
    bool keepAlive;
  } cases[] = {
      {{0x55, 0x33, 0x77, 0xCC}, true},
      {{0x55, 0x33, 0x77, 0xCC, 0x01, 0x02}, true},
      {{0x55, 0x33, 0x77}, false},
      {{0x55, 0x33, 0x77, 0xCD}, false},
      {{0x00, 0x55, 0x33, 0x77, 0xCC}, false},
      {{}, false},
  };
  // A keep-alive is recognised only when 55 33 77 CC starts the bytes: trailing bytes are allowed,
  // but a mark shifted by one byte or cut to three bytes is not.
  for (const auto& c : cases) {
    EXPECT_EQ(c.keepAlive, CLanMessage::IsKeepAlive(c.bytes.data(), c.bytes.size())) << c.bytes.size();
  }
}

}  // namespace
}  // namespace tevo
