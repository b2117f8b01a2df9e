/*
 * Builds an 11-byte controller name from a PC path: the last path component is split at its first
 * dot, held to 8.3 limits, and its upper-cased extension must equal the one its type accepts. The
 * name is then written as the capitalised, space-padded base followed by the extension.
 */
#include "server/controller/ControllerFileName.h"

#include <cctype>
#include <cstring>

namespace tevo {
namespace {

// The PC extension each type accepts; null: none is accepted.
const char* ExtensionOf(int type) {
  switch (type) {
    case 0: return "PRG";
    case 1: return "CFG";
    case 2: return "WKF";
    case 3: return "INI";
    case 4: return "TQF";
    case 5: return "BIN";
    case 6: return "BMP";
    case 8: return "WKF";
    case 9: return "HMI";
    default: return nullptr;
  }
}

}  // namespace

int CControllerFileName::Make(int type, const std::string& path, uint8_t* field) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return kNot83;
  std::string file = path.substr(slash + 1);
  // The first dot splits the name, so "a.b.PRG" gets the extension "b.PRG" and is refused as not
  // 8.3.
  const size_t dot = file.find('.');
  if (dot == std::string::npos) return kNot83;
  const std::string base = file.substr(0, dot);
  const std::string extension = file.substr(dot + 1);
  if (base.size() > 8 || extension.size() > 3) return kNot83;

  std::string upperExtension = extension;
  for (char& c : upperExtension) c = char(std::toupper(static_cast<unsigned char>(c)));
  const char* wanted = ExtensionOf(type);
  // Compared on exactly three characters: a shorter extension never fits.
  if (!wanted || upperExtension.size() != 3 || upperExtension != wanted) {
    field[0] = 0;
    return kWrongType;
  }

  // Only type 3 clears the whole 40-byte field; other types write just its first 11 bytes.
  if (type == 3) {
    std::memset(field, 0, kFieldSize);
    std::memcpy(field, "SYSCFG  INI", kNameSize);
    return kOk;
  }
  // Example: type 8 with "C:\jobs\part1.wkf" gives "PART1   DNC".
  std::memset(field, ' ', 8);
  for (size_t i = 0; i < base.size(); ++i) field[i] = uint8_t(std::toupper(static_cast<unsigned char>(base[i])));
  std::memcpy(field + 8, type == 8 ? "DNC" : wanted, 3);
  return kOk;
}

}  // namespace tevo
