// A peer sees a dense display in pixels while the desktop works in points. This converts positions between the two.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/message.h"

namespace kelvoran::server {

/// Positions outside the viewed display pass unchanged, as do all when its scale is 1.
class Retina {
public:
    /// The viewed display as the peer was last told of it; null if it knows no such display.
    void set_display(const vadro::DisplayInfo* display);

    /// From the peer's pixels to points.
    void on_mouse_event(vadro::MouseEvent& event) const;
    /// From points to the peer's pixels; nothing when there is nothing to change.
    std::optional<vadro::CursorPosition> on_cursor_position(const vadro::CursorPosition& position) const;

private:
    std::optional<vadro::DisplayInfo> dense_display_;
};

/// The index of the first display that holds a position given in points.
std::optional<std::size_t> display_at(std::span<const vadro::DisplayInfo> displays,
                                      const vadro::CursorPosition& position);

}  // namespace kelvoran::server
