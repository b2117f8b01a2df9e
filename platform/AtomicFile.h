#pragma once
// Replacing a whole file at once: the new content goes into a temporary file
// beside the target, is flushed to disk, and is renamed over the target, so a
// crash or power loss leaves either the old file or the new one, never a part.
//
// The target is the file a path names: a symbolic link is followed to its
// target (through further links), so the link stays a link and the file it
// names gets the new content; the temporary file goes beside that file. An
// existing file keeps its permission bits (and, where the caller may set
// them, its owner and group); a new file gets the usual 0666 less the umask.
//
// A folder that cannot take the temporary file (no write permission on the
// folder) while the file itself is writable: the file is overwritten in place
// instead (written from its start, cut to the new length, flushed). That is
// not all-or-nothing: a crash during the write can leave a part. SaveWay
// tells beforehand which of the two a save of a path will do, so the owner
// can say so once.
//
// Thread rules: calls are independent; two calls for the same path at the same
// time share the temporary name and must not overlap (the caller serialises).

#include <cstddef>
#include <string>

namespace tevo {

enum AtomicFileResult : int {
  ATOMIC_OK = 0,
  ATOMIC_NOT_FOUND = -1,  // the folder does not exist
  ATOMIC_DENIED = -2,     // no permission, a read-only file system, links that
                          // loop, or the temporary name is taken by something
                          // that is not a file
  ATOMIC_NO_SPACE = -3,   // the disk or the quota is full
  ATOMIC_IO = -4,         // any other failure of the system
};

// How a save of a path goes (SaveWay).
enum AtomicSaveWay : int {
  ATOMIC_SAVE_WHOLE = 0,     // a temporary file beside the target, renamed over it
  ATOMIC_SAVE_IN_PLACE = 1,  // the folder takes no temporary file; the existing
                             // file is writable and is overwritten in place
  ATOMIC_SAVE_NONE = 2,      // neither: saves fail and leave the file as it is
};

class CAtomicFile {
 public:
  // The temporary name used beside `path` (a path that is no link).
  static std::string TemporaryPath(const std::string& path);
  // The file a save of `path` writes: `path` with a symbolic link in its
  // last part followed to its target, again until the target is no link (or
  // does not exist yet). On failure (links that loop) *resolved is unchanged.
  static int ResolveLinks(const std::string& path, std::string* resolved);

  // Replaces the content of `path`'s target (created when missing) by the
  // `length` bytes at `data`: writes them to the TemporaryPath of the
  // target, gives that file the old file's mode, flushes it to disk, renames
  // it over the target, then flushes the folder so the rename itself is on
  // disk. ATOMIC_OK when the file was replaced. On failure the old file is
  // untouched and the temporary file is removed again (when this call
  // created it). When the folder refuses the temporary file for lack of
  // permission and the target exists and is writable, the target is
  // overwritten in place instead (ATOMIC_OK when that worked).
  static int Replace(const std::string& path, const void* data, size_t length);

  // Which way Replace will save `path`, as far as permissions tell now: an
  // AtomicSaveWay value. Changes nothing on disk.
  static int SaveWay(const std::string& path);
};

}  // namespace tevo
