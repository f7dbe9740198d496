// Keyboard and mouse synthesis. Peers describe an event together with the modifiers that go with it; the desktop knows
// only keys going down and up. This turns the one into the other.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include "ovumi/key.h"
#include "platform/input.h"
#include "platform/screens.h"

namespace ovumi {

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
};

/// A modifier and its two keys.
struct ModifierKeys {
    bool Modifiers::* flag;
    platform::KeyCode left;
    platform::KeyCode right;
};

inline constexpr ModifierKeys MODIFIER_KEYS[] = {
    {&Modifiers::shift, platform::key_code::SHIFT, platform::key_code::RIGHT_SHIFT},
    {&Modifiers::alt, platform::key_code::ALT, platform::key_code::RIGHT_ALT},
    {&Modifiers::control, platform::key_code::CONTROL, platform::key_code::RIGHT_CONTROL},
    {&Modifiers::meta, platform::key_code::META, platform::key_code::RIGHT_META},
};

enum class ScrollUnit : bool { Lines, Pixels };

/// Where a relative move leaves the pointer: back in the middle when it comes near an edge, so that a game that reads
/// relative motion never runs out of room.
platform::Point relative_move_target(platform::Point from, platform::Point delta, platform::Rect display);

/// One thread at a time may use it.
class Ovumi {
public:
    explicit Ovumi(std::unique_ptr<platform::InputSink> sink) : sink_(std::move(sink)) {}

    /// The modifiers that go with the following presses, clicks and text. Those that the peer doesn't hold itself are
    /// pressed for it, and stay down as long as the key or button does, so that repeats and drags keep them.
    void set_flags(Modifiers flags) { flags_ = flags; }
    /// While set, events get whichever modifiers happen to be down.
    void set_ignore_flags(bool ignore) { ignore_flags_ = ignore; }

    /// Fails when no key stands for `key`.
    Result<void> key_down(Key key);
    void key_up(Key key);
    bool is_down(Key key) const;
    /// Types UTF-8 text, whatever the layout.
    void key_sequence(std::string_view text);

    void mouse_move_to(platform::Point position);
    void mouse_move_relative(platform::Point delta);
    void mouse_down(MouseButton button);
    void mouse_up(MouseButton button);
    /// Positive lengths scroll to the right and down.
    void mouse_scroll_x(int length, ScrollUnit unit);
    void mouse_scroll_y(int length, ScrollUnit unit);

    void release_all();

    platform::InputSink& sink() { return *sink_; }

private:
    using Press = std::variant<platform::KeyCode, platform::Button>;

    std::optional<platform::KeyCode> key_to_keycode(Key key);
    std::optional<platform::KeyCode> map_key_board(char32_t character);
    void borrow_modifiers(Modifiers wanted);
    void begin_press(Press press);
    void end_press(Press press);
    void scroll(int length, ScrollUnit unit, int& pixels, platform::ScrollDirection back,
                platform::ScrollDirection forth);

    std::unique_ptr<platform::InputSink> sink_;
    Modifiers flags_;
    bool ignore_flags_ = false;
    /// Modifier keys that are down only to give a press its flags, and the presses that they are down for.
    std::set<platform::KeyCode> borrowed_;
    std::set<Press> borrowers_;
    /// The layout may change between a press and its release.
    std::map<char32_t, platform::KeyCode> layout_keys_down_;
    /// Trackpad motion that doesn't yet amount to a notch.
    platform::Point scroll_pixels_;
};

}  // namespace ovumi
