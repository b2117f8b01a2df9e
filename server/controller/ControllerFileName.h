#pragma once
// Controller file names: 11 bytes in 8.3 form without the dot (8 bytes of
// name in capitals padded with spaces, then 3 bytes of extension), made from
// a PC path and a file type.
//
// File types and the extension a PC file must have:
//   0 PRG, 1 CFG, 2 WKF, 3 INI (the name becomes "SYSCFG  INI"), 4 TQF,
//   5 BIN, 6 BMP, 7 none (always refused), 8 WKF (stored as DNC), 9 HMI.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tevo {

class CControllerFileName {
 public:
  static constexpr size_t kFieldSize = 40;  // the name field; the name is its first 11 bytes
  static constexpr size_t kNameSize = 11;

  // Results of Make.
  static constexpr int kOk = 0;
  static constexpr int kNot83 = -1;       // no separator, no '.', base above 8 or extension above 3
  static constexpr int kWrongType = -3;   // the extension does not fit the type

  // Builds the name of `path` for `type` into `field` (kFieldSize bytes).
  // The file name is what follows the last '/' or the last backslash of the
  // path, whichever comes later (paths written either way are accepted).
  // On kWrongType the first byte of the field is set to 0; on kNot83 the
  // field is left as it was.
  static int Make(int type, const std::string& path, uint8_t* field);
};

}  // namespace tevo
