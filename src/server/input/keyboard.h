// Turns peers' key events into presses and text, and remembers what they hold down.
#pragma once

#include <functional>
#include <vector>

#include "base/message.h"
#include "ovumi/ovumi.h"

namespace kelvoran::server::input_service {

/// The `modifiers` field of a key or mouse event.
using ModifierList = google::protobuf::RepeatedField<int>;

bool has_modifier(const ModifierList& modifiers, vadro::ControlKey key);

/// Whether a character with these modifiers is pressed as a key, rather than typed.
bool is_shortcut(const ModifierList& modifiers);

ovumi::Modifiers modifier_flags(const ModifierList& modifiers);

/// Releases the modifier keys that are down although the peer no longer holds them, except the one being `pressed`.
void fix_modifiers(const ModifierList& modifiers, ovumi::Ovumi& ovumi, vadro::ControlKey pressed = vadro::Unknown);

class Keyboard {
public:
    static constexpr Duration KEY_TIMEOUT = 6min;

    Keyboard(ovumi::Ovumi& ovumi, std::function<void()> lock_screen)
        : ovumi_(ovumi), lock_screen_(std::move(lock_screen)) {}

    void inject(const vadro::KeyEvent& event, Instant now);

    /// Releases the keys pressed `KEY_TIMEOUT` ago or earlier.
    void release_stale(Instant now);
    /// Releases every key and button, and the caps lock if a peer set it.
    void release_all();
    void release_caps_lock();

private:
    struct KeyDown {
        ovumi::Key key;
        Instant since;
    };

    void sync_caps_lock(const vadro::KeyEvent& event);
    void inject_translated(const vadro::KeyEvent& event, Instant now);
    void inject_legacy(const vadro::KeyEvent& event, Instant now);
    void inject_character(const vadro::KeyEvent& event, Instant now);
    void type(char32_t character);
    /// False when no key stands for `key`.
    bool press_or_release(ovumi::Key key, bool down, Instant now);

    ovumi::Ovumi& ovumi_;
    std::function<void()> lock_screen_;
    std::vector<KeyDown> keys_down_;
    /// Whether the state of the caps lock is a peer's doing. The local user's is left alone.
    bool caps_held_ = false;
};

}  // namespace kelvoran::server::input_service
