// Where a connection hands over its peer's keys and clicks. Everything is injected on the main queue, in the order
// in which it was handed over; the functions queue that work themselves and may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/message.h"
#include "platform/key_codes.h"

namespace kelvoran::server::input_service {

/// Called by each connection's input thread when it starts.
void reset_input();

/// Blocks for 12 ms, which paces a connection's keys.
void handle_key(vadro::KeyEvent event);

struct MouseInput {
    vadro::MouseEvent event{};
    std::int32_t conn_id = 0;
    /// Name and colour of the peer's cursor on the whiteboard.
    std::string label{};
    std::uint32_t argb = 0;
    /// Whether the event drives the real pointer.
    bool inject = false;
    /// Whether it moves the peer's cursor on the whiteboard.
    bool show = false;
};

void handle_mouse(MouseInput input);

/// Touch, pen and game pads are tracked, but can't be injected.
void handle_pointer(vadro::PointerDeviceEvent event, std::int32_t conn_id);

/// Lets go of a key that a closing connection still holds.
void release_key(platform::KeyCode code);

/// When a connection closes: ends its relative mouse mode and lifts its touches and its pen.
void forget_connection(std::int32_t conn_id);

/// Lets go of keys held for six minutes, or with `force` of every key and button.
void fix_key_down_timeout(bool force);

/// Called once at start-up: from then on keys time out, and none stays down when the process ends or is interrupted.
void fix_key_down_timeout_loop();

/// Returns once everything is released. Nothing is injected afterwards.
void fix_key_down_timeout_at_exit();

struct WhiteboardCursor {
    std::string key{};
    float x = 0;
    float y = 0;
    std::uint32_t argb = 0;
    std::uint32_t buttons = 0;
    std::string label{};
};

/// Names who draws the cursors of peers that show theirs. It is called on the main queue.
void set_whiteboard_sink(std::function<void(WhiteboardCursor)> sink);

}  // namespace kelvoran::server::input_service
