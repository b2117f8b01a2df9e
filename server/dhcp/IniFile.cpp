// The line reader and writer of TQ_DHCP.ini: paths, sections, entries and
// appends. The pool and assignments built on it are in LeaseConfig.cpp.
//
// The file is opened in binary mode and the text-mode conversion is done here,
// so the disk format is the same on every system: each LF written becomes
// CR LF, and on reading a CR LF becomes LF.

#include <cstring>
#include <filesystem>

#include "platform/Process.h"
#include "server/dhcp/IniFile.h"

namespace tevo {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// ASCII only: bytes 128-255 stay as they are.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool IsEntryStart(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' ||
         c == '\\' || c == '?' || c == '*';
}

std::string JoinPath(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

CIniFile::CIniFile() : CIniFile(DefaultFolder()) {}

std::string CIniFile::DefaultFolder() {
  const std::string configured = CProcess::Env(kFolderVariable);
  if (!configured.empty()) return configured;
  const std::string program = CProcess::ExecutablePath();
  if (program.empty()) return {};
  return FolderForProgramIn(CProcess::FolderOf(program));
}

std::string CIniFile::FolderForProgramIn(const std::string& folder) {
  if (CProcess::IsWritableFolder(folder)) return folder;
  const std::string user = CProcess::UserConfigFolder();
  if (user.empty()) return folder;
  const std::string own = user + "/tevo";
  std::error_code ec;
  std::filesystem::create_directories(own, ec);
  return ec ? folder : own;
}

CIniFile::CIniFile(const std::string& folder)
    : configPath_(JoinPath(folder, kConfigFileName)), logPath_(JoinPath(folder, kLogFileName)) {}

CIniFile::~CIniFile() { CloseFile(); }

int CIniFile::OpenForRead() {
  if (open_ == 1 && config_) {
    std::rewind(config_);  // also clears end-of-file and error marks
    return 1;
  }
  config_ = std::fopen(configPath_.c_str(), "rb");
  if (!config_) return 0;
  open_ = 1;
  return 1;
}

int CIniFile::CloseFile() {
  if (open_ == 1 && config_) std::fclose(config_);
  config_ = nullptr;
  open_ = 0;
  return 1;
}

bool CIniFile::ReadLine(std::string* line) {
  line->clear();
  if (!config_) return false;
  for (;;) {
    const int c = std::getc(config_);
    if (c == EOF) {
      // A read error is treated as the end of the file: the partial line read
      // before it is dropped, so nothing half-read is ever taken as an entry.
      if (std::ferror(config_)) {
        line->clear();
        return false;
      }
      return !line->empty();  // a last line without LF still counts
    }
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
}

int CIniFile::FindSection(std::string_view name, uint16_t occurrence) {
  std::string header;
  header.reserve(name.size() + 2);
  header.push_back('[');
  for (char c : name) header.push_back(UpperAscii(c));
  header.push_back(']');

  if (OpenForRead() == 0) return 0;
  uint32_t seen = 0;
  std::string line;
  while (ReadLine(&line)) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.size() != header.size()) continue;
    bool same = true;
    for (size_t i = 0; i < trimmed.size() && same; ++i) same = UpperAscii(trimmed[i]) == header[i];
    if (same && ++seen == occurrence) return 1;
  }
  CloseFile();
  return 0;
}

int CIniFile::NextEntry(std::string* entry) {
  std::string line;
  while (ReadLine(&line)) {
    const std::string_view trimmed = Trim(line);
    const char first = trimmed.empty() ? '\0' : trimmed.front();
    if (first == '[') break;  // the next section's header is consumed
    if (IsEntryStart(first)) {
      if (entry) entry->assign(trimmed);
      return 1;
    }
  }
  CloseFile();
  return 0;
}

int CIniFile::SplitEntry(std::string* key, std::string* value, std::string_view text,
                         char separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return 1;
  if (key) key->assign(Trim(text.substr(0, at)));
  if (value) value->assign(Trim(text.substr(at + 1)));
  return 0;
}

int CIniFile::ToAnsi(std::string_view text, char* out, size_t capacity) {
  // The file's bytes are single-byte characters already, so the conversion is
  // a copy. A text that does not fit is refused as a whole rather than cut:
  // a cut value could read as a different, valid one.
  if (!out || capacity == 0) return -1;
  if (text.size() > capacity - 1) {
    out[0] = '\0';
    return -1;
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return 0;
}

void CIniFile::AppendDiskText(std::string* out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out->push_back('\r');
    out->push_back(c);
  }
}

int CIniFile::WriteThrough(const char* mode, std::string_view text) {
  // A read still holding the file is ended first: the file is reopened for
  // writing either way and is closed when the write is done.
  CloseFile();
  config_ = std::fopen(configPath_.c_str(), mode);
  if (!config_) return 1;
  open_ = 1;
  std::string bytes;
  bytes.reserve(text.size() + 8);
  AppendDiskText(&bytes, text);
  // Append mode writes at the end whatever the position; a failed write or
  // flush is reported like a failed open (the file cannot be written).
  bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), config_) == bytes.size();
  written = (std::fflush(config_) == 0) && written;
  CloseFile();
  return written ? 0 : 1;
}

int CIniFile::ClearFile() { return WriteThrough("wb", std::string_view()); }

int CIniFile::AppendSection(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 4);
  text.push_back('[');
  text.append(name);
  text.append("]\r\n");
  return WriteThrough("ab", text);
}

int CIniFile::AppendLine(std::string_view text) { return WriteThrough("ab", text); }

}  // namespace tevo
