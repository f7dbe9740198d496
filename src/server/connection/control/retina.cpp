#include "server/connection/control/retina.h"

#include <algorithm>

#include "server/input/mouse.h"

namespace kelvoran::server {
namespace {

using input_service::MouseKind;

/// From a display's corner. In floating point, because a peer's numbers may be anything.
struct Offset {
    double x;
    double y;

    Offset scaled(double factor) const { return {x * factor, y * factor}; }
    bool is_within(const vadro::DisplayInfo& display) const {
        return x >= 0 && y >= 0 && x < display.width() && y < display.height();
    }
};

Offset offset_of(const auto& position, const vadro::DisplayInfo& display) {
    return {static_cast<double>(position.x()) - display.x(), static_cast<double>(position.y()) - display.y()};
}

void place(auto& position, const vadro::DisplayInfo& display, Offset offset) {
    position.set_x(display.x() + static_cast<std::int32_t>(offset.x));
    position.set_y(display.y() + static_cast<std::int32_t>(offset.y));
}

bool carries_a_distance(MouseKind kind) {
    return kind == MouseKind::Wheel || kind == MouseKind::Trackpad || kind == MouseKind::Relative;
}

}  // namespace

void Retina::set_display(const vadro::DisplayInfo* display) {
    dense_display_ = display && display->scale() > 1.0 ? std::optional(*display) : std::nullopt;
}

void Retina::on_mouse_event(vadro::MouseEvent& event) const {
    if (!dense_display_ || carries_a_distance(input_service::kind_of(event))) return;
    const Offset pixels = offset_of(event, *dense_display_);
    const double scale = dense_display_->scale();
    if (pixels.is_within(*dense_display_)) place(event, *dense_display_, {pixels.x / scale, pixels.y / scale});
}

std::optional<vadro::CursorPosition> Retina::on_cursor_position(const vadro::CursorPosition& position) const {
    if (!dense_display_) return std::nullopt;
    const Offset pixels = offset_of(position, *dense_display_).scaled(dense_display_->scale());
    if (!pixels.is_within(*dense_display_)) return std::nullopt;
    vadro::CursorPosition scaled;
    place(scaled, *dense_display_, pixels);
    return scaled;
}

std::optional<std::size_t> display_at(std::span<const vadro::DisplayInfo> displays,
                                      const vadro::CursorPosition& position) {
    const auto found = std::ranges::find_if(displays, [&](const vadro::DisplayInfo& display) {
        return offset_of(position, display).scaled(display.scale()).is_within(display);
    });
    if (found == displays.end()) return std::nullopt;
    return found - displays.begin();
}

}  // namespace kelvoran::server
