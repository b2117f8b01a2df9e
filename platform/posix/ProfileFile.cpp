#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/AtomicFile.h"

namespace tevo {
namespace {

// Largest profile file taken; a larger one is no profile this writes into.
constexpr size_t kMaxProfileSize = 16 * 1024 * 1024;

// The whole file into *text; a missing file reads as empty. False when it
// cannot be read or is larger than kMaxProfileSize.
bool ReadWhole(const std::string& path, std::string* text) {
  text->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text->size() + size_t(n) > kMaxProfileSize) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, size_t(n));
  }
  close(fd);
  return true;
}

}  // namespace

bool CProfileFile::WriteString(const std::string& path, const std::string& section, const std::string& key,
                               const std::string& value) {
  if (!IsWritable(section, key, value)) return false;
  std::string text;
  if (!ReadWhole(path, &text)) return false;
  const std::string edited = Edit(text.data(), text.size(), section, key, value);
  return CAtomicFile::Replace(path, edited.data(), edited.size()) == ATOMIC_OK;
}

}  // namespace tevo
