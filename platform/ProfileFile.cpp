// The portable part of the profile-file writer: the edit of the file's text.

#include "platform/ProfileFile.h"

#include <vector>

namespace tevo {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && (IsBlank(text[end - 1]) || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// One line of the file: its text and the line end that follows it ("\r\n",
// "\n" or nothing for a last line without one).
struct Line {
  size_t begin = 0;  // offset of the text
  size_t end = 0;    // offset just past the text (before the line end)
  size_t next = 0;   // offset of the next line
};

std::vector<Line> SplitLines(const char* text, size_t size) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < size) {
    Line line;
    line.begin = pos;
    size_t end = pos;
    while (end < size && text[end] != '\n') ++end;
    line.next = end < size ? end + 1 : size;
    if (end > pos && end < size && text[end - 1] == '\r') --end;
    line.end = end;
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

// The name of a "[name]" header line, or false when the line is none.
bool SectionName(std::string_view line, std::string_view* name) {
  std::string_view t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

// The key of a "key=value" line, or false when the line is none.
bool KeyOf(std::string_view line, std::string_view* key) {
  std::string_view t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#') return false;
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  return !key->empty();
}

}  // namespace

bool CProfileFile::IsWritable(std::string_view section, std::string_view key, std::string_view value) {
  auto hasLineEnd = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  if (Trim(section).empty() || Trim(key).empty()) return false;
  if (hasLineEnd(section) || hasLineEnd(key) || hasLineEnd(value)) return false;
  return key.find('=') == std::string_view::npos && section.find(']') == std::string_view::npos;
}

std::string CProfileFile::Edit(const char* text, size_t size, std::string_view section, std::string_view key,
                               std::string_view value) {
  const std::string_view all(text, size);
  const std::vector<Line> lines = SplitLines(text, size);
  auto lineText = [&](const Line& l) { return all.substr(l.begin, l.end - l.begin); };
  const std::string_view wantedSection = Trim(section);
  const std::string_view wantedKey = Trim(key);

  // The section: from its header up to the next header.
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionName(lineText(lines[i]), &name) && SameIgnoringCase(name, wantedSection)) {
      header = i;
      break;
    }
  }
  std::string out;
  out.reserve(size + section.size() + key.size() + value.size() + 8);
  if (header == lines.size()) {
    out.append(all);
    if (!out.empty() && out.back() != '\n') out.append("\r\n");
    out.append("[").append(wantedSection).append("]\r\n");
    out.append(wantedKey).append("=").append(value).append("\r\n");
    return out;
  }
  size_t lastFilled = header;  // the last non-empty line of the section
  size_t end = header + 1;
  for (; end < lines.size(); ++end) {
    std::string_view name;
    const std::string_view t = lineText(lines[end]);
    if (SectionName(t, &name)) break;
    std::string_view found;
    if (KeyOf(t, &found) && SameIgnoringCase(found, wantedKey)) {
      // The key keeps its spelling; the rest of the line is the new value.
      out.append(all.substr(0, lines[end].begin));
      out.append(found).append("=").append(value).append("\r\n");
      out.append(all.substr(lines[end].next));
      return out;
    }
    if (!Trim(t).empty()) lastFilled = end;
  }
  const Line& after = lines[lastFilled];
  out.append(all.substr(0, after.next));
  if (after.next == after.end) out.append("\r\n");  // the file's last line had no line end
  out.append(wantedKey).append("=").append(value).append("\r\n");
  out.append(all.substr(after.next));
  return out;
}

}  // namespace tevo
