// What the window manager tells about the windows on the desktop.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/x11/connection.h"
#include "platform/screens.h"

namespace platform::x11 {

/// The window that the user works in.
std::optional<xcb_window_t> active_window(const Connection& x);

/// The first panel or dock.
std::optional<xcb_window_t> dock_window(const Connection& x);

/// On the desktop, title bar and borders included.
std::optional<Rect> window_frame(const Connection& x, xcb_window_t window);

/// The application's name for itself, in lower case.
std::string window_class(const Connection& x, xcb_window_t window);

}  // namespace platform::x11
