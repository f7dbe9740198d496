// Turns peers' mouse events into motion, clicks and scrolling, and remembers who moved the pointer last.
#pragma once

#include <optional>
#include <set>

#include "ovumi/ovumi.h"
#include "server/input/input_service.h"

namespace kelvoran::server::input_service {

/// The low three bits of a mouse event's mask. The buttons are the bits above.
enum class MouseKind : std::uint8_t { Move, Down, Up, Wheel, Trackpad, Relative };

inline MouseKind kind_of(const vadro::MouseEvent& event) {
    return static_cast<MouseKind>(event.mask() & 7);
}

/// A move of the pointer made for a peer.
struct PeerMove {
    Instant time{};
    std::int32_t conn_id = 0;
    platform::Point position{};
};

/// The latest of them. Any thread may ask.
std::optional<PeerMove> latest_peer_move();

class Mouse {
public:
    void inject(ovumi::Ovumi& ovumi, const vadro::MouseEvent& event, std::int32_t conn_id);

    /// Where the event puts the peer's cursor on the whiteboard, if anywhere.
    std::optional<WhiteboardCursor> whiteboard_cursor(const MouseInput& input) const;

    void set_relative_mouse_active(std::int32_t conn_id, bool active);

private:
    /// The connections whose last motion was relative.
    std::set<std::int32_t> relative_conns_;
};

}  // namespace kelvoran::server::input_service
