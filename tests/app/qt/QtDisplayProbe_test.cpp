// When the server may make a window: the environment rule, decided before
// any Qt application exists.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "server/app/qt/DisplayProbe.h"

namespace tevo {
namespace {

// env is the whole environment the probe sees. xAnswers is what the X check returns, and xAsked is
// whether the probe is expected to call that check at all.
struct ProbeCase {
  const char* name;
  std::map<std::string, std::string> env;
  bool xAnswers;
  bool usable;
  bool xAsked;
};

TEST(DisplayProbeTest, EnvironmentRule) {
  // The cases show the rule. A non-empty QT_QPA_PLATFORM or WAYLAND_DISPLAY settles it with no X
  // check, even with a dead DISPLAY. Empty values count as unset, and only a DISPLAY on its own
  // leads to asking X.
  const ProbeCase cases[] = {
      {"nothing set", {}, true, false, false},
      {"empty DISPLAY", {{"DISPLAY", ""}}, true, false, false},
      {"platform chosen", {{"QT_QPA_PLATFORM", "offscreen"}}, false, true, false},
      {"platform beats a dead X", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":9"}}, false, true, false},
      {"wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, true, false},
      {"X answers", {{"DISPLAY", ":0"}}, true, true, true},
      {"X silent", {{"DISPLAY", ":0"}}, false, false, true},
      {"empty platform, X silent", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":0"}}, false, false, true},
  };
  for (const ProbeCase& c : cases) {
    bool asked = false;
    const bool usable = CDisplayProbe::Usable(
        [&](const char* name) -> const char* {
          auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        [&] {
          asked = true;
          return c.xAnswers;
        });
    EXPECT_EQ(usable, c.usable) << c.name;
    EXPECT_EQ(asked, c.xAsked) << c.name;
  }
}

}  // namespace
}  // namespace tevo
