#include "server/input/mouse.h"

#include <algorithm>

#include "platform/cursor.h"
#include "rt/guarded.h"
#include "server/input/keyboard.h"
#include "server/input/precise_pointer.h"
#include "server/whiteboard.h"

namespace kelvoran::server::input_service {
namespace {

using ovumi::MouseButton;
using ovumi::ScrollUnit;

/// Each notch is an event of its own, so without a limit one message could hold up all input.
constexpr std::int32_t LARGEST_AMOUNT = 10'000;

rt::Guarded<std::optional<PeerMove>>& latest_move() {
    static auto* move = new rt::Guarded<std::optional<PeerMove>>;
    return *move;
}

void record_move(std::int32_t conn_id, platform::Point position) {
    *latest_move().lock() = PeerMove{.time = Clock::now(), .conn_id = conn_id, .position = position};
}

std::optional<MouseButton> button_of(const vadro::MouseEvent& event) {
    switch (event.mask() >> 3) {
        case 1: return MouseButton::Left;
        case 2: return MouseButton::Right;
        case 4: return MouseButton::Middle;
        case 8: return MouseButton::Back;
        case 16: return MouseButton::Forward;
        default: return std::nullopt;
    }
}

platform::Point amounts_of(const vadro::MouseEvent& event) {
    return {.x = std::clamp(event.x(), -LARGEST_AMOUNT, LARGEST_AMOUNT),
            .y = std::clamp(event.y(), -LARGEST_AMOUNT, LARGEST_AMOUNT)};
}

void click(ovumi::Ovumi& ovumi, const vadro::MouseEvent& event) {
    const bool down = kind_of(event) == MouseKind::Down;
    if (down) {
        fix_modifiers(event.modifiers(), ovumi);
        ovumi.set_flags(modifier_flags(event.modifiers()));
    }
    if (precise_pointer::has_display_position(event)) ovumi.mouse_move_to({.x = event.x(), .y = event.y()});

    const auto button = button_of(event);
    if (!button) return;
    if (down) {
        ovumi.mouse_down(*button);
    } else {
        ovumi.mouse_up(*button);
    }
}

void scroll(ovumi::Ovumi& ovumi, const vadro::MouseEvent& event, ScrollUnit unit) {
    const auto [x, y] = amounts_of(event);
    if (unit == ScrollUnit::Lines && has_modifier(event.modifiers(), vadro::Shift)) {
        ovumi.mouse_scroll_x(-y, unit);
    } else {
        ovumi.mouse_scroll_x(-x, unit);
        ovumi.mouse_scroll_y(-y, unit);
    }
}

}  // namespace

std::optional<PeerMove> latest_peer_move() {
    return *latest_move().lock();
}

void Mouse::inject(ovumi::Ovumi& ovumi, const vadro::MouseEvent& event, std::int32_t conn_id) {
    switch (kind_of(event)) {
        case MouseKind::Move:
            set_relative_mouse_active(conn_id, false);
            // Recorded first, so that whoever sees the pointer move knows who moved it.
            record_move(conn_id, {.x = event.x(), .y = event.y()});
            ovumi.mouse_move_to({.x = event.x(), .y = event.y()});
            break;
        case MouseKind::Down:
        case MouseKind::Up: click(ovumi, event); break;
        case MouseKind::Wheel: scroll(ovumi, event, ScrollUnit::Lines); break;
        case MouseKind::Trackpad: scroll(ovumi, event, ScrollUnit::Pixels); break;
        case MouseKind::Relative:
            set_relative_mouse_active(conn_id, true);
            ovumi.mouse_move_relative(amounts_of(event));
            ovumi.sink().sync();
            record_move(conn_id, platform::pointer_position().value_or(platform::Point{}));
            break;
    }
}

std::optional<WhiteboardCursor> Mouse::whiteboard_cursor(const MouseInput& input) const {
    const auto& event = input.event;
    const bool clicked = kind_of(event) == MouseKind::Up && button_of(event) == MouseButton::Left;
    if (relative_conns_.contains(input.conn_id) || (kind_of(event) != MouseKind::Move && !clicked)) return std::nullopt;

    platform::Point position{.x = event.x(), .y = event.y()};
    if (clicked && position == platform::Point{}) position = latest_peer_move().value_or(PeerMove{}).position;
    return WhiteboardCursor{
        .key = whiteboard::cursor_key(input.conn_id),
        .x = static_cast<float>(position.x),
        .y = static_cast<float>(position.y),
        .argb = input.argb,
        .buttons = clicked ? 1U : 0U,
        .label = input.label,
    };
}

void Mouse::set_relative_mouse_active(std::int32_t conn_id, bool active) {
    if (active) {
        relative_conns_.insert(conn_id);
    } else {
        relative_conns_.erase(conn_id);
    }
}

}  // namespace kelvoran::server::input_service
