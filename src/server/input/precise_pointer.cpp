#include "server/input/precise_pointer.h"

#include <algorithm>
#include <cmath>

#include "server/input/mouse.h"
#include "server/video/display_service.h"

namespace kelvoran::server::precise_pointer {
namespace {

std::int32_t scale(std::int32_t sixteenths, std::int32_t reference, std::int32_t size) {
    const double pixel = std::floor(sixteenths * 0.0625 * size / reference);
    return static_cast<std::int32_t>(std::clamp(pixel, 0.0, size - 1.0));
}

}  // namespace

std::optional<platform::Point> locate(Position position, platform::Rect display) {
    if (position.ref_width < 1 || position.ref_height < 1 || display.empty()) return std::nullopt;
    return platform::Point{
        .x = display.x + scale(position.x16, position.ref_width, display.width),
        .y = display.y + scale(position.y16, position.ref_height, display.height),
    };
}

std::optional<platform::Point> locate(Position position, std::int32_t display_index) {
    if (display_index < 0) return std::nullopt;
    const auto display = display_service::sync_display(display_index);
    if (!display) return std::nullopt;
    return locate(position, platform::Rect{display->x(), display->y(), display->width(), display->height()});
}

bool has_display_position(const vadro::MouseEvent& event) {
    return event.zq_ref_w() >= 1 && event.zq_ref_h() >= 1 && event.zq_display() >= 0;
}

void apply(vadro::MouseEvent& event) {
    if (!has_display_position(event) || input_service::kind_of(event) > input_service::MouseKind::Up) return;
    const Position position{
        .x16 = event.zq_x16(), .y16 = event.zq_y16(), .ref_width = event.zq_ref_w(), .ref_height = event.zq_ref_h()};
    if (const auto point = locate(position, event.zq_display())) {
        event.set_x(point->x);
        event.set_y(point->y);
    }
}

}  // namespace kelvoran::server::precise_pointer
