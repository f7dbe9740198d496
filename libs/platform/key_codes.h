// The one table between macOS virtual key codes, which peers speak, and the key codes of Linux (evdev) and X.
// Both name positions on the keyboard, not characters. It depends on nothing, so the window application shares it.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

/// A macOS virtual key code.
using KeyCode = std::uint16_t;

/// The keys that code refers to by name.
namespace key_code {
inline constexpr KeyCode RETURN = 36;
inline constexpr KeyCode RIGHT_META = 54;
inline constexpr KeyCode META = 55;
inline constexpr KeyCode SHIFT = 56;
inline constexpr KeyCode CAPS_LOCK = 57;
inline constexpr KeyCode ALT = 58;
inline constexpr KeyCode CONTROL = 59;
inline constexpr KeyCode RIGHT_SHIFT = 60;
inline constexpr KeyCode RIGHT_ALT = 61;
inline constexpr KeyCode RIGHT_CONTROL = 62;

// Keys of a PC keyboard that a Mac keyboard lacks. macOS numbers its keys below 128, so these codes never stand for a
// peer's key; they move with the layout, and the desktop finds them by what the layout puts on them.
inline constexpr KeyCode ZENKAKU_HANKAKU = 0x100;
inline constexpr KeyCode HIRAGANA_KATAKANA = 0x101;
inline constexpr KeyCode HENKAN = 0x102;
}  // namespace key_code

struct KeyPosition {
    KeyCode code;
    std::uint8_t evdev;
};

// clang-format off
inline constexpr KeyPosition KEY_POSITIONS[] = {
    // ` 1 2 3 4 5 6 7 8 9 0 - = Backspace
    {50, 41}, {18, 2}, {19, 3}, {20, 4}, {21, 5}, {23, 6}, {22, 7}, {26, 8}, {28, 9}, {25, 10}, {29, 11}, {27, 12},
    {24, 13}, {51, 14},
    // Tab Q W E R T Y U I O P [ ] Backslash
    {48, 15}, {12, 16}, {13, 17}, {14, 18}, {15, 19}, {17, 20}, {16, 21}, {32, 22}, {34, 23}, {31, 24}, {35, 25},
    {33, 26}, {30, 27}, {42, 43},
    // CapsLock A S D F G H J K L ; ' Return
    {57, 58}, {0, 30}, {1, 31}, {2, 32}, {3, 33}, {5, 34}, {4, 35}, {38, 36}, {40, 37}, {37, 38}, {41, 39}, {39, 40},
    {36, 28},
    // Shift, the extra key of ISO keyboards, Z X C V B N M , . / Shift
    {56, 42}, {10, 86}, {6, 44}, {7, 45}, {8, 46}, {9, 47}, {11, 48}, {45, 49}, {46, 50}, {43, 51}, {47, 52}, {44, 53},
    {60, 54},
    // Control Option Command Space Command Option Menu Control; Option is Alt and Command is Super
    {59, 29}, {58, 56}, {55, 125}, {49, 57}, {54, 126}, {61, 100}, {110, 127}, {62, 97},
    // Escape, F1 to F12
    {53, 1}, {122, 59}, {120, 60}, {99, 61}, {118, 62}, {96, 63}, {97, 64}, {98, 65}, {100, 66}, {101, 67}, {109, 68},
    {103, 87}, {111, 88},
    // F13 to F15, which sit where a PC has Print, ScrollLock and Pause; F16 to F20
    {105, 99}, {107, 70}, {113, 119}, {106, 186}, {64, 187}, {79, 188}, {80, 189}, {90, 190},
    // Help (Insert) Home PageUp Delete End PageDown Left Right Down Up
    {114, 110}, {115, 102}, {116, 104}, {117, 111}, {119, 107}, {121, 109}, {123, 105}, {124, 106}, {125, 108},
    {126, 103},
    // Keypad: Clear (NumLock) = / * - + Enter . and 0 to 9
    {71, 69}, {81, 117}, {75, 98}, {67, 55}, {78, 74}, {69, 78}, {76, 96}, {65, 83},
    {82, 82}, {83, 79}, {84, 80}, {85, 81}, {86, 75}, {87, 76}, {88, 77}, {89, 71}, {91, 72}, {92, 73},
    // VolumeUp VolumeDown Mute
    {72, 115}, {73, 114}, {74, 113},
    // Japanese keyboards: Yen, Ro, the keypad's comma, Eisu, Kana
    {93, 124}, {94, 89}, {95, 121}, {102, 123}, {104, 122},
};
// clang-format on

/// X numbers a key by its evdev code plus this.
inline constexpr unsigned X_KEYCODE_OFFSET = 8;

constexpr std::optional<std::uint8_t> to_x_keycode(KeyCode code) {
    for (const KeyPosition& key : KEY_POSITIONS) {
        if (key.code == code) {
            return static_cast<std::uint8_t>(key.evdev + X_KEYCODE_OFFSET);
        }
    }
    return std::nullopt;
}

/// Takes what X and Wayland toolkits report as a key's native scan code.
constexpr std::optional<KeyCode> from_x_keycode(unsigned x_keycode) {
    for (const KeyPosition& key : KEY_POSITIONS) {
        if (key.evdev + X_KEYCODE_OFFSET == x_keycode) {
            return key.code;
        }
    }
    return std::nullopt;
}

/// Shift, Control, Alt or Meta, on either side.
constexpr bool is_modifier_key(KeyCode code) {
    return code >= key_code::RIGHT_META && code <= key_code::RIGHT_CONTROL && code != key_code::CAPS_LOCK;
}

}  // namespace platform
