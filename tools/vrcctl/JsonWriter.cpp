/*
 * Builds JSON text by string concatenation. JsonQuote escapes texts, keeping each valid UTF-8
 * sequence whole and escaping every other high byte on its own. CJsonObject appends
 * comma-separated key:value pairs to one body string, which Text wraps in braces.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace vrcctl {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not
// one (overlong forms, surrogates and values above U+10FFFF are not).
size_t Utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n = 0;
  uint32_t min = 0, value = 0;
  // The lead byte fixes the sequence length and the smallest value that length may encode. Bytes
  // 80 to C1 and F5 to FF start no valid sequence.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, value = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so only its lead byte gets escaped.
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b(i) & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, below min 0x800, so it is an overlong form. ED A0 80 decodes
  // to 0xD800, which is a surrogate.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

void AppendEscape(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", c);
  out += buf;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // An invalid byte is escaped and the scan moves on by one byte only, so a valid sequence that
    // follows is still kept whole.
    if (c >= 0x80) {
      const size_t n = Utf8Length(text.substr(i));
      if (n > 0) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        AppendEscape(out, c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          AppendEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    out += values[i];
  }
  return out + "]";
}

void CJsonObject::Key(std::string_view key) {
  // Every key but the first is preceded by a comma, so body_ stays a valid member list.
  if (!body_.empty()) body_ += ",";
  body_ += JsonQuote(key);
  body_ += ":";
}

CJsonObject& CJsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  body_ += JsonQuote(text);
  return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, int64_t number) {
  Key(key);
  body_ += std::to_string(number);
  return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, double number) {
  Key(key);
  if (!std::isfinite(number)) {
    body_ += "null";
  } else {
    char buf[32];
    // %.9g gives at most nine significant digits, e.g. 0.1 as 0.1 and 1e20 as 1e+20, both valid
    // JSON numbers.
    std::snprintf(buf, sizeof buf, "%.9g", number);
    body_ += buf;
  }
  return *this;
}

CJsonObject& CJsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  body_.append(json);
  return *this;
}

}  // namespace vrcctl
