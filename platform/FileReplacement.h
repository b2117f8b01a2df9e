#pragma once
// A file written in full beside the file it is to replace, and put in its
// place only when it is complete: the new content goes into a temporary file
// in the target's folder (a symbolic link is followed to the file it names),
// and Commit flushes it to disk, gives it the old file's permission bits and
// renames it over the target. Until then, and on every failure, the target
// is untouched; Abandon (or the destructor) removes the temporary file.
//
// For content that comes in pieces and is not known whole beforehand (a file
// uploaded from the controller block by block).
//
// Thread rules: one object per thread; objects are independent (each takes a
// temporary name of its own).

#include <cstddef>
#include <string>

namespace tevo {

enum FileReplacementResult : int {
  REPLACE_OK = 0,
  REPLACE_NOT_FOUND = -1,  // the folder does not exist
  REPLACE_DENIED = -2,     // no permission, a read-only file system, links that loop
  REPLACE_NO_SPACE = -3,   // the disk or the quota is full
  REPLACE_IO = -4,         // any other failure of the system, or no file begun
};

class CFileReplacement {
 public:
  CFileReplacement() = default;
  ~CFileReplacement();  // Abandon
  CFileReplacement(const CFileReplacement&) = delete;
  CFileReplacement& operator=(const CFileReplacement&) = delete;

  // Creates the temporary file for `path` (abandoning one begun before).
  int Begin(const std::string& path);
  // Appends `length` bytes to the temporary file.
  int Write(const void* data, size_t length);
  // Puts the temporary file in the target's place. On failure the temporary
  // file is removed and the target is as it was.
  int Commit();
  // Removes the temporary file, if one is begun; the target is as it was.
  void Abandon();

  // The temporary file's path while one is begun, else empty.
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  int fd_ = -1;
  std::string target_;     // the file to replace, links followed
  std::string temporary_;  // beside target_
};

}  // namespace tevo
