// Turns positions given in sixteenths of a pixel of a display, as the controller sees it, into desktop coordinates.
#pragma once

#include <optional>

#include "base/message.h"
#include "platform/geometry.h"
#include "platform/screens.h"

namespace kelvoran::server::precise_pointer {

struct Position {
    std::int32_t x16 = 0;
    std::int32_t y16 = 0;
    /// The display's size as the controller sees it.
    std::int32_t ref_width = 0;
    std::int32_t ref_height = 0;
};

/// Always a pixel of the display; none when either size is empty.
std::optional<platform::Point> locate(Position position, platform::Rect display);

/// The same for the display of that index in the list that peers know.
std::optional<platform::Point> locate(Position position, std::int32_t display_index);

bool has_display_position(const vadro::MouseEvent& event);

/// Replaces x and y of a move or a click that carries such a position.
void apply(vadro::MouseEvent& event);

}  // namespace kelvoran::server::precise_pointer
