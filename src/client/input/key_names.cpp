#include <algorithm>

#include "client/input/input_events.h"
#include "rt/text.h"

namespace kelvoran::client {
namespace {

/// Besides these, "VK_A" to "VK_Z" and "VK_0" to "VK_9" name the letters and digits.
constexpr std::pair<std::string_view, Key> KEY_MAP[] = {
    {"VK_COMMA", U','},
    {"VK_SLASH", U'/'},
    {"VK_SEMICOLON", U';'},
    {"VK_QUOTE", U'\''},
    {"VK_LBRACKET", U'['},
    {"VK_RBRACKET", U']'},
    {"VK_BACKSLASH", U'\\'},
    {"VK_MINUS", U'-'},
    {"VK_PLUS", U'='},  // What the key types without Shift.
    {"VK_DIVIDE", vadro::Divide},
    {"VK_MULTIPLY", vadro::Multiply},
    {"VK_SUBTRACT", vadro::Subtract},
    {"VK_ADD", vadro::Add},
    {"VK_DECIMAL", vadro::Decimal},
    {"VK_F1", vadro::F1},
    {"VK_F2", vadro::F2},
    {"VK_F3", vadro::F3},
    {"VK_F4", vadro::F4},
    {"VK_F5", vadro::F5},
    {"VK_F6", vadro::F6},
    {"VK_F7", vadro::F7},
    {"VK_F8", vadro::F8},
    {"VK_F9", vadro::F9},
    {"VK_F10", vadro::F10},
    {"VK_F11", vadro::F11},
    {"VK_F12", vadro::F12},
    {"VK_ENTER", vadro::Return},
    {"VK_CANCEL", vadro::Cancel},
    {"VK_BACK", vadro::Backspace},
    {"VK_TAB", vadro::Tab},
    {"VK_CLEAR", vadro::Clear},
    {"VK_RETURN", vadro::Return},
    {"VK_SHIFT", vadro::Shift},
    {"VK_CONTROL", vadro::Control},
    {"VK_MENU", vadro::Alt},
    {"VK_PAUSE", vadro::Pause},
    {"VK_CAPITAL", vadro::CapsLock},
    {"VK_KANA", vadro::Kana},
    {"VK_HANGUL", vadro::Hangul},
    {"VK_JUNJA", vadro::Junja},
    {"VK_FINAL", vadro::Final},
    {"VK_HANJA", vadro::Hanja},
    {"VK_KANJI", vadro::Kanji},
    {"VK_ESCAPE", vadro::Escape},
    {"VK_CONVERT", vadro::Convert},
    {"VK_SPACE", vadro::Space},
    {"VK_PRIOR", vadro::PageUp},
    {"VK_NEXT", vadro::PageDown},
    {"VK_END", vadro::End},
    {"VK_HOME", vadro::Home},
    {"VK_LEFT", vadro::LeftArrow},
    {"VK_UP", vadro::UpArrow},
    {"VK_RIGHT", vadro::RightArrow},
    {"VK_DOWN", vadro::DownArrow},
    {"VK_SELECT", vadro::Select},
    {"VK_PRINT", vadro::Print},
    {"VK_EXECUTE", vadro::Execute},
    {"VK_SNAPSHOT", vadro::Snapshot},
    {"VK_SCROLL", vadro::Scroll},
    {"VK_INSERT", vadro::Insert},
    {"VK_DELETE", vadro::Delete},
    {"VK_HELP", vadro::Help},
    {"VK_SLEEP", vadro::Sleep},
    {"VK_SEPARATOR", vadro::Separator},
    {"VK_NUMPAD0", vadro::Numpad0},
    {"VK_NUMPAD1", vadro::Numpad1},
    {"VK_NUMPAD2", vadro::Numpad2},
    {"VK_NUMPAD3", vadro::Numpad3},
    {"VK_NUMPAD4", vadro::Numpad4},
    {"VK_NUMPAD5", vadro::Numpad5},
    {"VK_NUMPAD6", vadro::Numpad6},
    {"VK_NUMPAD7", vadro::Numpad7},
    {"VK_NUMPAD8", vadro::Numpad8},
    {"VK_NUMPAD9", vadro::Numpad9},
    {"Apps", vadro::Apps},
    {"Meta", vadro::Meta},
    {"RAlt", vadro::RAlt},
    {"RWin", vadro::RWin},
    {"RControl", vadro::RControl},
    {"RShift", vadro::RShift},
    {"CTRL_ALT_DEL", vadro::CtrlAltDel},
    {"LOCK_SCREEN", vadro::LockScreen},
};

std::optional<char32_t> letter_or_digit(std::string_view name) {
    if (name.size() != 4 || !name.starts_with("VK_")) return std::nullopt;
    const auto last = static_cast<char32_t>(name.back());
    if (last >= U'A' && last <= U'Z') return last - U'A' + U'a';
    if (last >= U'0' && last <= U'9') return last;
    return std::nullopt;
}

}  // namespace

std::optional<Key> key_named(std::string_view name) {
    if (const auto characters = rt::decode_utf8(name); characters.size() == 1) return characters.front();
    if (const auto character = letter_or_digit(name)) return *character;
    const auto* entry = std::ranges::find(KEY_MAP, name, [](const auto& row) { return row.first; });
    return entry == std::end(KEY_MAP) ? std::nullopt : std::optional(entry->second);
}

}  // namespace kelvoran::client
