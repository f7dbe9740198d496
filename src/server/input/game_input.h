// Touch, pen and game pads. The desktop offers no way to inject them: they are followed, and the log says so.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "base/message.h"
#include "platform/geometry.h"

namespace kelvoran::server::game_input {

enum class Phase : std::uint8_t { New, Moved, Lifted };

struct Contact {
    /// The peer's name for the finger.
    std::uint32_t id = 0;
    std::size_t slot = 0;
    platform::Point position{};
    std::uint32_t pressure = 0;  ///< 0 to 1024
    platform::Point tilt{};      ///< Degrees, -90 to 90
    std::uint32_t rotation = 0;  ///< Degrees
    Phase phase = Phase::New;
    bool eraser = false;
    bool barrel = false;
};

/// None when the frame names no known display.
std::optional<Contact> contact(const vadro::ZqTouchFrame& frame, const vadro::ZqContact& touch);

/// Gives each finger of one connection a slot for as long as it stays down.
class TouchTracker {
public:
    /// Takes all the fingers that are down now and returns what changed. Another connection's fingers are lifted.
    std::vector<Contact> update(std::int32_t conn_id, std::span<const Contact> contacts);
    std::vector<Contact> lift_all_of(std::int32_t conn_id);

private:
    std::array<std::optional<Contact>, 10> slots_;
    std::int32_t owner_ = 0;
};

class PointerDevices {
public:
    void handle(const vadro::PointerDeviceEvent& event, std::int32_t conn_id);
    void forget_connection(std::int32_t conn_id);

private:
    void handle_pen(const vadro::ZqTouchFrame& frame, std::int32_t conn_id);
    void handle_touch(const vadro::ZqTouchFrame& frame, std::int32_t conn_id);

    TouchTracker touches_;
    std::optional<Contact> pen_;
    std::int32_t pen_owner_ = 0;
};

}  // namespace kelvoran::server::game_input
