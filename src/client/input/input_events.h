// Turns the user's keys and pointer actions into the events that a host replays.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/message.h"

namespace kelvoran::client {

struct LoginConfigHandler;

/// The mask of a mouse event is its type, with the buttons shifted above it.
namespace mouse {
inline constexpr int MOVE = 0;
inline constexpr int DOWN = 1;
inline constexpr int UP = 2;
inline constexpr int WHEEL = 3;
inline constexpr int TRACKPAD = 4;

inline constexpr int LEFT = 1;
inline constexpr int RIGHT = 2;

constexpr int mask(int type, int buttons = 0) {
    return (type & 7) | buttons << 3;
}
constexpr int type_of(int mask) {
    return mask & 7;
}
constexpr int buttons_of(int mask) {
    return mask >> 3;
}
}  // namespace mouse

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool command = false;
};

struct MouseInput {
    int mask = 0;
    int x = 0;
    int y = 0;
    Modifiers modifiers{};
};

/// A position in sixteenths of a pixel, on a display that is taken to have the reference size.
struct PrecisePoint {
    int display = 0;
    int x16 = 0;
    int y16 = 0;
    int ref_width = 0;
    int ref_height = 0;
};

enum class KeyAction { Down, Up, Press };

/// A named key, or the character that a key types.
using Key = std::variant<vadro::ControlKey, char32_t>;

/// A single character stands for itself; longer names, such as "VK_RETURN", are looked up.
std::optional<Key> key_named(std::string_view name);

/// The user's settings for one peer that change input on its way there.
struct InputPreferences {
    bool reverse_wheel = false;
    bool swap_buttons = false;
    bool swap_control_command = false;
    bool peer_is_mac = false;

    static InputPreferences of(const LoginConfigHandler& login);
};

/// One event; two for a control-click towards a peer that is not a Mac.
std::vector<vadro::MouseEvent> mouse_events(MouseInput input, const InputPreferences& preferences);
vadro::MouseEvent precise_mouse_event(const MouseInput& input, const PrecisePoint& point,
                                      const InputPreferences& preferences);
vadro::KeyEvent key_event(Key key, KeyAction action, Modifiers modifiers, const InputPreferences& preferences);

}  // namespace kelvoran::client
