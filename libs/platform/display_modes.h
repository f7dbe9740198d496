// The sizes that a display can be switched to. The functions may block for a moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/screens.h"
#include "rt/prelude.h"

namespace platform {

struct DisplayMode {
    std::int32_t width = 0;
    std::int32_t height = 0;

    auto operator<=>(const DisplayMode&) const = default;
};

/// The sizes to offer a peer, largest first. A display's name is its id in decimal. Empty on any failure.
std::vector<DisplayMode> resolutions(std::string_view display_name);

/// Does nothing when the display has that size already. The change lasts until logout.
Result<void> change_resolution(std::string_view display_name, std::int32_t width, std::int32_t height);

/// Sorts largest first and drops repeats; a long list also loses the sizes too narrow to be of use.
std::vector<DisplayMode> shortlist_modes(std::vector<DisplayMode> modes);

// What a backend provides.

/// The modes at the display's current refresh rate, in the system's order; none for an unknown display.
std::optional<std::vector<DisplayMode>> display_modes(DisplayId display);
std::optional<DisplayMode> current_display_mode(DisplayId display);
bool set_display_mode(DisplayId display, DisplayMode mode);

}  // namespace platform
