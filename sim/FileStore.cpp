/*
 * Keeps each type's files in a vector in first-stored order, so a protocol index i (counted from
 * 1) is element i-1. Replacing a file of the same name keeps its place, and deleting a file moves
 * every later file's index down by one.
 */
#include "sim/FileStore.h"

#include <utility>

namespace tevo::sim {

bool CFileStore::Put(uint8_t type, StoredFile file) {
  if (type >= kTypes) return false;
  auto& list = files_[type];
  for (auto& f : list) {
    if (f.name == file.name) {
      f = std::move(file);
      return true;
    }
  }
  // Only a new name counts against the limit, since a replacement returned above. 255 is the
  // largest index a uint8_t can carry.
  if (list.size() >= kMaxFilesPerType) return false;
  list.push_back(std::move(file));
  return true;
}

size_t CFileStore::Count(uint8_t type) const { return type < kTypes ? files_[type].size() : 0; }

const StoredFile* CFileStore::Find(uint8_t type, uint8_t index) const {
  if (type >= kTypes || index == 0 || index > files_[type].size()) return nullptr;
  return &files_[type][index - 1];
}

bool CFileStore::Delete(uint8_t type, uint8_t index) {
  if (!Find(type, index)) return false;
  auto& list = files_[type];
  list.erase(list.begin() + (index - 1));
  return true;
}

bool CFileStore::DeleteAll(uint8_t type) {
  if (type >= kTypes) return false;
  files_[type].clear();
  return true;
}

std::vector<StoredFile> CFileStore::Files(uint8_t type) const {
  return type < kTypes ? files_[type] : std::vector<StoredFile>{};
}

void CFileStore::Clear() {
  for (auto& list : files_) list.clear();
}

// For example "AB" becomes "AB" followed by nine spaces, and a 14-byte name loses its last three
// bytes.
std::string CFileStore::FitName(const std::string& name) {
  std::string fitted = name.substr(0, kNameSize);
  fitted.resize(kNameSize, ' ');
  return fitted;
}

}  // namespace tevo::sim
