// vrcctl's parts for scripts: JSON texts that always parse, the exit code
// of each result, and the status word's named bits.

#include <gtest/gtest.h>

#include <string>

#include "JsonWriter.h"
#include "ResultText.h"
#include "StatusWord.h"

namespace vrcctl {
namespace {

TEST(VrcctlJson, QuotesEveryTextSoThatItParses) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\r\t", "\"line\\nnext\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001F\x7f\""},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},           // valid UTF-8 passes
      {"\xE6\x96\x87", "\"\xE6\x96\x87\""},                      // three bytes
      {"\xB0\xA1", "\"\\u00B0\\u00A1\""},                        // another code page
      {"\xC3", "\"\\u00C3\""},                                   // cut short at the end
      {"\xC0\xAF", "\"\\u00C0\\u00AF\""},                        // overlong form
      {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},             // surrogate
      {"\xF4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out) << c.in;
}

TEST(VrcctlJson, ObjectsKeepTheOrderAndTheTypes) {
  CJsonObject o;
  EXPECT_EQ(o.Text(), "{}");
  o.Add("s", "x").Add("n", -5).Add("big", int64_t(4294967295)).Add("t", true).Add("f", 0.5)
      .Add("inf", 1.0 / 0.0).AddRaw("a", JsonArray({"1", "\"b\""})).AddRaw("e", JsonArray({}));
  EXPECT_EQ(o.Text(), "{\"s\":\"x\",\"n\":-5,\"big\":4294967295,\"t\":true,\"f\":0.5,\"inf\":null,"
                      "\"a\":[1,\"b\"],\"e\":[]}");
}

TEST(VrcctlExitCodes, FollowTheResult) {
  const struct {
    int result;
    int exitCode;
  } cases[] = {{1, 0},  {-1, 1},  {-2, 2}, {-3, 3},  {-4, 4},   {-5, 5},  {-6, 6},
               {-7, 7}, {-9, 9}, {-11, 11}, {-8, 12}, {0, 12}, {2, 12}, {-100, 12}};
  for (const auto& c : cases) EXPECT_EQ(ExitCodeFor(c.result), c.exitCode) << c.result;
  // Every code in the table is in the help text.
  const std::string help = ExitCodeHelp();
  for (const char* line : {"   0  result 1", "   9  result -9", "  11  result -11", "  12  any other", "  64  usage"})
    EXPECT_NE(help.find(line), std::string::npos) << line;
}

TEST(VrcctlStatus, NamesTheBitsTheServerActsOn) {
  const uint8_t bytes[8] = {0x13, 0x01, 0x00, 0x80, 0, 0, 0, 1};
  const StatusView view = DecodeStatus(bytes, sizeof bytes);
  EXPECT_EQ(view.word, 0x80000113u);
  EXPECT_TRUE(view.valid);
  EXPECT_EQ(view.bits, (std::vector<std::string>{"ready_busy", "ready", "busy", "wants_data", "bit31"}));
  // Fewer bytes than the word and STATUS_VALID: only what is there is read.
  const StatusView shortView = DecodeStatus(bytes, 2);
  EXPECT_EQ(shortView.word, 0x113u);
  EXPECT_FALSE(shortView.valid);
  EXPECT_TRUE(DecodeStatus(nullptr, 8).bits.empty());
}

}  // namespace
}  // namespace vrcctl
