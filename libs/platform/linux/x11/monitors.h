// The RandR monitors, which are what the product calls displays.
#pragma once

#include <xcb/randr.h>

#include <vector>

#include "platform/linux/x11/connection.h"
#include "platform/screens.h"

namespace platform::x11 {

struct Monitor {
    DisplayId id = 0;  ///< The atom of the monitor's name, which outlives changes of mode and arrangement.
    Rect bounds;       ///< Within the root window.
    std::vector<xcb_randr_output_t> outputs;  ///< None for a monitor that is only a named part of the screen.
};

/// The active monitors, the primary one first. A server that knows of none shows its whole root window as one.
Result<std::vector<Monitor>> list_monitors(const Connection& x);

Result<Monitor> find_monitor(const Connection& x, DisplayId id);

}  // namespace platform::x11
