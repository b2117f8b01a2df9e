#pragma once
// A small JSON writer for vrcctl's --json output: one object built field by
// field, in the order given. Texts are escaped so that the output always
// parses: quote, backslash and control characters are escaped, valid UTF-8
// passes through, and each byte that is not part of valid UTF-8 (a
// single-byte text in another code page) is written as \u00XX.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrcctl {

// `text` as a JSON string, quotes included.
std::string JsonQuote(std::string_view text);
// Already-written JSON values joined into an array.
std::string JsonArray(const std::vector<std::string>& values);

class CJsonObject {
 public:
  CJsonObject& Add(std::string_view key, std::string_view text);
  CJsonObject& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  CJsonObject& Add(std::string_view key, int64_t number);
  CJsonObject& Add(std::string_view key, int number) { return Add(key, int64_t(number)); }
  CJsonObject& Add(std::string_view key, unsigned number) { return Add(key, int64_t(number)); }
  CJsonObject& Add(std::string_view key, bool value);
  // Non-finite numbers are written as null.
  CJsonObject& Add(std::string_view key, double number);
  // `json` must be a JSON value (an array, an object, null).
  CJsonObject& AddRaw(std::string_view key, std::string_view json);

  // The object, e.g. {"a":1,"b":"x"}; {} when empty.
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

}  // namespace vrcctl
