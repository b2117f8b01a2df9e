#pragma once
// Writing one value into a profile (INI) file that a Windows program reads:
// "[section]" header lines and "key=value" lines, each ending in CR LF.
//
// Setting a key: the first "[section]" header whose name (the text between
// the brackets, blanks around it ignored) matches `section` without regard
// to ASCII case is the section. In it, the first line "key=..." whose key
// (the text before its first '=', blanks around it ignored) matches `key`
// without regard to case gets the new value; the key keeps its spelling as
// the file has it. Without such a line, "key=value" is added after the last
// non-empty line of the section. Without the section, "[section]" and
// "key=value" are added at the end of the file. Every other line stays as
// it was, byte for byte, line ends included; lines this writes end in CR LF.
//
// Thread rules: calls are independent; two calls for the same file at the
// same time must not overlap (the caller serialises them).

#include <cstddef>
#include <string>
#include <string_view>

namespace tevo {

class CProfileFile {
 public:
  // Sets `key` in `section` of the file at `path` to `value`, as above. The
  // file is made when missing (its folder is not) and replaced whole at once
  // (see AtomicFile.h). False when it cannot be read or written (the file is
  // then as it was), or when a name is empty or a text holds a line end.
  static bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& value);

  // The text of a profile file (`size` bytes at `text`) with `key` of
  // `section` set to `value`: what WriteString writes. The three texts must
  // be valid (names not empty, no line ends).
  static std::string Edit(const char* text, size_t size, std::string_view section, std::string_view key,
                          std::string_view value);
  // True when the three texts can be written as a profile line.
  static bool IsWritable(std::string_view section, std::string_view key, std::string_view value);
};

}  // namespace tevo
