#pragma once
// The controller's own files, kept per file type (0..9) in the order they
// were first stored; the protocol's file index counts from 1 in that order.
// Not thread-safe: the owner locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevo::sim {

// One controller file.
struct StoredFile {
  std::string name;           // the 11-byte controller name as received (8.3 without the dot)
  std::vector<uint8_t> data;  // its bytes
};

class CFileStore {
 public:
  static constexpr uint8_t kTypes = 10;             // types 0..9
  static constexpr size_t kMaxFilesPerType = 255;   // the file count travels as one byte
  static constexpr size_t kNameSize = 11;

  // Stores `file` under `type`. A file of the same name is replaced where it
  // stands; otherwise it goes last. False when the type is out of range or
  // the type already holds kMaxFilesPerType files.
  bool Put(uint8_t type, StoredFile file);

  // Number of files of `type` (0 for a type out of range).
  size_t Count(uint8_t type) const;
  // The file at `index` (from 1), or null when there is none.
  const StoredFile* Find(uint8_t type, uint8_t index) const;
  // False when there is no such file.
  bool Delete(uint8_t type, uint8_t index);
  // False only for a type out of range.
  bool DeleteAll(uint8_t type);

  std::vector<StoredFile> Files(uint8_t type) const;
  void Clear();

  // `name` cut or padded with spaces to 11 bytes.
  static std::string FitName(const std::string& name);

 private:
  std::array<std::vector<StoredFile>, kTypes> files_;
};

}  // namespace tevo::sim
