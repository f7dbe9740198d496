// The keys and mouse buttons that can be synthesised, and the names they go by in JSON.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "platform/key_codes.h"

namespace ovumi {

// clang-format off
enum class NamedKey : std::uint8_t {
    Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape, F1, F10, F11, F12, F2, F3, F4, F5, F6,
    F7, F8, F9, Home, LeftArrow, Meta, Option, PageDown, PageUp, Return, RightArrow, Shift, Space, Super, Tab, UpArrow,
    Windows, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9, Cancel, Clear,
    Pause, Kana, Hangul, Junja, Final, Hanja, Kanji, Convert, Select, Print, Execute, Snapshot, Insert, Help, Sleep,
    Separator, VolumeUp, VolumeDown, Mute, Scroll, NumLock, RWin, Apps, Multiply, Add, Subtract, Decimal, Divide,
    Equals, NumpadEnter, RightShift, RightControl, RightAlt,
};
// clang-format on

/// The key that produces a character in the current keyboard layout.
struct Layout {
    char32_t character = 0;
    bool operator==(const Layout&) const = default;
};

/// A key by its position.
struct Raw {
    platform::KeyCode code = 0;
    bool operator==(const Raw&) const = default;
};

using Key = std::variant<NamedKey, Layout, Raw>;

enum class MouseButton : std::uint8_t {
    Left,
    Middle,
    Right,
    Back,
    Forward,
    ScrollUp,
    ScrollDown,
    ScrollLeft,
    ScrollRight
};

std::string_view name_of(NamedKey key);
std::string_view name_of(MouseButton button);

/// Names are matched exactly.
std::optional<NamedKey> named_key_from(std::string_view name);
std::optional<MouseButton> mouse_button_from(std::string_view name);

/// None for the keys that neither a Mac nor a PC keyboard has, such as Execute.
std::optional<platform::KeyCode> key_code_of(NamedKey key);

/// The key that produces a character, unshifted, on a US keyboard.
std::optional<platform::KeyCode> map_key_board_en(char32_t character);

}  // namespace ovumi
