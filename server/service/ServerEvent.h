#pragma once
// Notifications posted to the server's main window by the worker, the link,
// the transports and the buttons: WM_SERVER_EVENT with its wParam codes, the
// event codes carried in lParam besides request codes, and the window
// messages internal to the server.

#include <cstdint>

#include "platform/WindowBus.h"

namespace tevo {

// WM_USER + 2: every thread reports to the main window with this message.
inline constexpr uint32_t kWmServerEvent = kWmUser + 2;
// WM_TIMER: the main window's once-a-second timer.
inline constexpr uint32_t kWmTimer = 0x0113;
// WM_USER + 3: internal; the worker freed the request slot, so the window
// thread may move the next waiting request into it.
inline constexpr uint32_t kWmSlotFreed = kWmUser + 3;

// wParam codes of kWmServerEvent.
inline constexpr uintptr_t MSG_LOCAL_IP = 23;
inline constexpr uintptr_t MSG_LINK_TIMEOUT = 40;
inline constexpr uintptr_t MSG_CONTROLLER_FOUND = 52;
inline constexpr uintptr_t MSG_CMD_DONE = 84;
inline constexpr uintptr_t MSG_JOG_DOWN = 0x1234;
inline constexpr uintptr_t MSG_JOG_UP = 0x1235;

// lParam codes of MSG_CMD_DONE besides request codes.
inline constexpr uint32_t EVT_FILE_CREATED = 0x80;
inline constexpr uint32_t EVT_FILE_WRITE = 0x81;
inline constexpr uint32_t EVT_FILE_CLOSED = 0x82;
inline constexpr uint32_t EVT_DNC_DONE = 0x203FD;

}  // namespace tevo
