/*
 * Checks CControllerFileName::Make on a table of types and paths: the name is the base name
 * upper-cased and space-padded to eight, then a three-letter extension; type 8 writes DNC and type
 * 3 always SYSCFG INI.
 */
#include "server/controller/ControllerFileName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tevo {
namespace {

TEST(ControllerFileName, Table) {
  struct Case {
    int type;
    const char* path;
    int result;
    const char* name;  // spaces shown as '_'; null: not checked
  };
  const Case cases[] = {
      {2, "C:\\JOBS\\part1.wkf", 0, "PART1___WKF"},
      {8, "C:\\JOBS\\part1.wkf", 0, "PART1___DNC"},
      {2, "/home/op/jobs/part1.wkf", 0, "PART1___WKF"},
      {2, "/home/op\\odd/a.WKF", 0, "A_______WKF"},
      {3, "C:\\SYSCFG.INI", 0, "SYSCFG__INI"},
      {3, "D:\\cfg\\machine.ini", 0, "SYSCFG__INI"},
      {3, "/etc/machine.ini", 0, "SYSCFG__INI"},
      {9, "./screens/main.hmi", 0, "MAIN____HMI"},
      {0, "C:\\PLC.PRO", -3, nullptr},
      {2, "part1.wkf", -1, nullptr},
      {2, "C:\\LONGNAME1.WKF", -1, nullptr},
      {2, "C:\\a.wkf2", -1, nullptr},
      {2, "C:\\noext", -1, nullptr},
      {2, "C:\\a.wk", -3, nullptr},
      {7, "C:\\a.wkf", -3, nullptr},
      {7, "C:\\toolongname.wkf", -1, nullptr},
  };
  for (const Case& c : cases) {
    uint8_t field[CControllerFileName::kFieldSize];
    // Filling with 'x' shows which bytes Make wrote: a -1 result leaves field[0] untouched, while
    // a -3 result zeroes it.
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(CControllerFileName::Make(c.type, c.path, field), c.result) << c.path;
    if (c.result == -3) {
      EXPECT_EQ(field[0], 0) << c.path;
    }
    if (c.result == -1) {
      EXPECT_EQ(field[0], 'x') << c.path;
    }
    if (!c.name) continue;
    std::string got(reinterpret_cast<const char*>(field), CControllerFileName::kNameSize);
    // Spaces become '_' so the padding is visible in the expected names.
    for (char& ch : got) ch = ch == ' ' ? '_' : ch;
    EXPECT_EQ(got, c.name) << c.path;
  }
}

TEST(ControllerFileName, SystemConfigurationClearsTheWholeField) {
  uint8_t field[CControllerFileName::kFieldSize];
  std::memset(field, 'x', sizeof field);
  ASSERT_EQ(CControllerFileName::Make(3, "C:\\a.ini", field), 0);
  // Only the bytes past the eleven-byte name are checked here; for type 3 every one must be zero.
  for (size_t i = CControllerFileName::kNameSize; i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << i;
}

}  // namespace
}  // namespace tevo
