#pragma once
// Decides, before any Qt application object exists, whether a window shell
// can run: constructing one without a usable display aborts the process.
//
// The rule:
//   - QT_QPA_PLATFORM set and not empty: yes (the user chose a platform,
//     e.g. offscreen or vnc, which needs no display);
//   - WAYLAND_DISPLAY set: yes;
//   - DISPLAY set: yes when the X server accepts a connection (checked with
//     a short xcb connection when the build has xcb; without it, DISPLAY
//     being set is enough);
//   - otherwise no: the server runs headless.
//
// Thread rules: any thread; reads the environment only.

#include <functional>
#include <string>

namespace tevo {

class CDisplayProbe {
 public:
  using Getenv = std::function<const char*(const char* name)>;
  using XConnects = std::function<bool()>;

  // The rule above on the process's environment and X server.
  static bool Usable();
  // The same rule on a given environment and X check (for tests).
  static bool Usable(const Getenv& getenv, const XConnects& xConnects);
  // Whether the X server named by DISPLAY answers.
  static bool XServerAnswers();
};

}  // namespace tevo
