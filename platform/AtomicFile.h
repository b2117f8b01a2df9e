#pragma once
// Replacing a whole file at once: the new content goes into a temporary file
// beside the target, is flushed to disk, and is renamed over the target, so a
// crash or power loss leaves either the old file or the new one, never a part.
//
// Thread rules: calls are independent; two calls for the same path at the same
// time share the temporary name and must not overlap (the caller serialises).

#include <cstddef>
#include <string>

namespace tevo {

enum AtomicFileResult : int {
  ATOMIC_OK = 0,
  ATOMIC_NOT_FOUND = -1,  // the folder does not exist
  ATOMIC_DENIED = -2,     // no permission, a read-only file system, or the
                          // temporary name is taken by something that is not a file
  ATOMIC_NO_SPACE = -3,   // the disk or the quota is full
  ATOMIC_IO = -4,         // any other failure of the system
};

class CAtomicFile {
 public:
  // The temporary name used beside `path`.
  static std::string TemporaryPath(const std::string& path);

  // Replaces the content of `path` (created when missing) by the `length`
  // bytes at `data`: writes them to TemporaryPath(path), flushes that file to
  // disk, renames it over `path`, then flushes the folder so the rename itself
  // is on disk. ATOMIC_OK when the file was replaced. On failure the old file
  // is untouched and the temporary file is removed again (when this call
  // created it).
  static int Replace(const std::string& path, const void* data, size_t length);
};

}  // namespace tevo
