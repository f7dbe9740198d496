// The desktop's user may give the pointer's buttons other meanings: a left-handed user swaps the first and the third,
// others reverse the wheel or turn a button off. Applications see the button a press means, not the one pressed.
#pragma once

#include <optional>
#include <span>

#include "platform/linux/x11/connection.h"

namespace platform::x11 {

/// The physical button to press for applications to see `logical`: the button of the same number if it still means
/// that, else the lowest that does. The mapping gives the meaning of each physical button from the first (0 for one
/// that is off). A button beyond its end that no button means is pressed as itself; none when no button means one
/// within it.
std::optional<xcb_button_t> physical_button(std::span<const std::uint8_t> mapping, xcb_button_t logical);

/// The same under the mapping that the server has now, which its user may change at any time. One round trip.
std::optional<xcb_button_t> physical_button(const Connection& x, xcb_button_t logical);

}  // namespace platform::x11
