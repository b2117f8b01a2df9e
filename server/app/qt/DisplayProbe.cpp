/*
 * Applies the display rule in a fixed order, with the environment and the X check passed in so
 * that tests can swap them.
 */
#include "server/app/qt/DisplayProbe.h"

#include <cstdlib>

#ifdef TEVO_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace tevo {
namespace {

bool Set(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

bool CDisplayProbe::Usable() {
  return Usable([](const char* name) { return std::getenv(name); }, &CDisplayProbe::XServerAnswers);
}

bool CDisplayProbe::Usable(const Getenv& getenv, const XConnects& xConnects) {
  if (Set(getenv("QT_QPA_PLATFORM"))) return true;
  if (Set(getenv("WAYLAND_DISPLAY"))) return true;
  // Only the DISPLAY case pays for an X connection; earlier matches return before it.
  if (Set(getenv("DISPLAY"))) return xConnects();
  return false;
}

bool CDisplayProbe::XServerAnswers() {
#ifdef TEVO_HAVE_XCB
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) xcb_disconnect(connection);
  return ok;
#else
  // Without xcb, a set DISPLAY is taken as answering.
  return true;
#endif
}

}  // namespace tevo
