#include "ovumi/key.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace ovumi {
namespace {

struct KeyInfo {
    std::string_view name;
    std::optional<platform::KeyCode> code;
};

// clang-format off
/// In the order of `NamedKey`.
constexpr KeyInfo KEYS[] = {
    {"Alt", 58}, {"Backspace", 51}, {"CapsLock", 57}, {"Command", 55}, {"Control", 59}, {"Delete", 117},
    {"DownArrow", 125}, {"End", 119}, {"Escape", 53}, {"F1", 122}, {"F10", 109}, {"F11", 103}, {"F12", 111},
    {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100}, {"F9", 101}, {"Home", 115},
    {"LeftArrow", 123}, {"Meta", 55}, {"Option", 58}, {"PageDown", 121}, {"PageUp", 116}, {"Return", 36},
    {"RightArrow", 124}, {"Shift", 56}, {"Space", 49}, {"Super", 55}, {"Tab", 48}, {"UpArrow", 126}, {"Windows", 55},
    {"Numpad0", 82}, {"Numpad1", 83}, {"Numpad2", 84}, {"Numpad3", 85}, {"Numpad4", 86}, {"Numpad5", 87},
    {"Numpad6", 88}, {"Numpad7", 89}, {"Numpad8", 91}, {"Numpad9", 92}, {"Cancel", {}}, {"Clear", 71},
    // A key of a PC keyboard goes where a Mac keyboard has one in its place: Pause, Scroll Lock and Print on F15, F14
    // and F13, Insert on Help, Menu on the Menu key of keyboards made for both. Hangul and Hanja go on the Kana and
    // Eisu keys of a Japanese Mac keyboard, which send what they send.
    {"Pause", 113}, {"Kana", platform::key_code::HIRAGANA_KATAKANA}, {"Hangul", 104}, {"Junja", {}}, {"Final", {}},
    {"Hanja", 102}, {"Kanji", platform::key_code::ZENKAKU_HANKAKU}, {"Convert", platform::key_code::HENKAN},
    {"Select", {}}, {"Print", 105}, {"Execute", {}}, {"Snapshot", 105}, {"Insert", 114}, {"Help", 114},
    {"Sleep", {}}, {"Separator", {}}, {"VolumeUp", 72}, {"VolumeDown", 73}, {"Mute", 74}, {"Scroll", 107},
    {"NumLock", 71}, {"RWin", 54}, {"Apps", 110}, {"Multiply", 67}, {"Add", 69}, {"Subtract", 78}, {"Decimal", 65},
    {"Divide", 75}, {"Equals", 81}, {"NumpadEnter", 76}, {"RightShift", 60}, {"RightControl", 62}, {"RightAlt", 61},
};

constexpr std::pair<char32_t, platform::KeyCode> US_KEYS[] = {
    {'\'', 39}, {',', 43}, {'-', 27}, {'.', 47}, {'/', 44}, {'0', 29}, {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21},
    {'5', 23}, {'6', 22}, {'7', 26}, {'8', 28}, {'9', 25}, {';', 41}, {'=', 24}, {'[', 33}, {'\\', 42}, {']', 30},
    {'`', 50}, {'a', 0}, {'b', 11}, {'c', 8}, {'d', 2}, {'e', 14}, {'f', 3}, {'g', 5}, {'h', 4}, {'i', 34}, {'j', 38},
    {'k', 40}, {'l', 37}, {'m', 46}, {'n', 45}, {'o', 31}, {'p', 35}, {'q', 12}, {'r', 15}, {'s', 1}, {'t', 17},
    {'u', 32}, {'v', 9}, {'w', 13}, {'x', 7}, {'y', 16}, {'z', 6},
};
// clang-format on
static_assert(std::size(KEYS) == std::to_underlying(NamedKey::RightAlt) + 1);

/// In the order of `MouseButton`.
constexpr std::string_view BUTTON_NAMES[] = {"Left",     "Middle",     "Right",      "Back",       "Forward",
                                             "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};

}  // namespace

std::string_view name_of(NamedKey key) {
    return KEYS[std::to_underlying(key)].name;
}

std::string_view name_of(MouseButton button) {
    return BUTTON_NAMES[std::to_underlying(button)];
}

std::optional<NamedKey> named_key_from(std::string_view name) {
    const auto* found = std::ranges::find(KEYS, name, &KeyInfo::name);
    return found == std::end(KEYS) ? std::nullopt : std::optional(static_cast<NamedKey>(found - KEYS));
}

std::optional<MouseButton> mouse_button_from(std::string_view name) {
    const auto* found = std::ranges::find(BUTTON_NAMES, name);
    return found == std::end(BUTTON_NAMES) ? std::nullopt
                                           : std::optional(static_cast<MouseButton>(found - BUTTON_NAMES));
}

std::optional<platform::KeyCode> key_code_of(NamedKey key) {
    return KEYS[std::to_underlying(key)].code;
}

std::optional<platform::KeyCode> map_key_board_en(char32_t character) {
    for (const auto& [produced, code] : US_KEYS) {
        if (produced == character) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace ovumi
