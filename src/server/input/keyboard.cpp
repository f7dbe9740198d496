#include "server/input/keyboard.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "rt/log.h"
#include "rt/text.h"

namespace kelvoran::server::input_service {
namespace {

using ovumi::NamedKey;
using vadro::KeyEvent;

/// A control key is the simulator's key of the same name, where there is one, but for four that are spelt differently.
std::optional<NamedKey> named_key(vadro::ControlKey key) {
    switch (key) {
        case vadro::Menu: return NamedKey::Alt;
        case vadro::RShift: return NamedKey::RightShift;
        case vadro::RControl: return NamedKey::RightControl;
        case vadro::RAlt: return NamedKey::RightAlt;
        case vadro::VolumeUp:
        case vadro::VolumeDown: return std::nullopt;
        default: return ovumi::named_key_from(vadro::ControlKey_Name(key));
    }
}

ovumi::Raw raw_key(const KeyEvent& event) {
    return {static_cast<platform::KeyCode>(event.chr())};
}

char32_t capital_of(char32_t character) {
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(character)));
}

}  // namespace

bool has_modifier(const ModifierList& modifiers, vadro::ControlKey key) {
    return std::ranges::find(modifiers, key) != modifiers.end();
}

bool is_shortcut(const ModifierList& modifiers) {
    constexpr vadro::ControlKey KEYS[] = {vadro::Control, vadro::RControl, vadro::Meta, vadro::RWin};
    return std::ranges::any_of(KEYS, [&](auto key) { return has_modifier(modifiers, key); });
}

ovumi::Modifiers modifier_flags(const ModifierList& modifiers) {
    return {
        .shift = has_modifier(modifiers, vadro::Shift),
        .control = has_modifier(modifiers, vadro::Control),
        .alt = has_modifier(modifiers, vadro::Alt) || has_modifier(modifiers, vadro::Menu),
        .meta = has_modifier(modifiers, vadro::Meta),
    };
}

void fix_modifiers(const ModifierList& modifiers, ovumi::Ovumi& ovumi, vadro::ControlKey pressed) {
    struct Repair {
        vadro::ControlKey key;
        vadro::ControlKey kept_by;
    };
    constexpr Repair REPAIRS[] = {
        {vadro::Shift, vadro::Shift}, {vadro::RShift, vadro::Shift},    {vadro::Alt, vadro::Alt},
        {vadro::RAlt, vadro::Alt},    {vadro::Control, vadro::Control}, {vadro::RControl, vadro::Control},
        {vadro::Meta, vadro::Meta},   {vadro::RWin, vadro::Meta},
    };
    for (const auto& [control_key, kept_by] : REPAIRS) {
        const NamedKey key = *named_key(control_key);
        if (control_key == pressed || has_modifier(modifiers, kept_by) || !ovumi.is_down(key)) continue;
        ovumi.key_up(key);
        LOG_DEBUG("Fixed {}", ovumi::name_of(key));
    }
}

void Keyboard::inject(const KeyEvent& event, Instant now) {
    sync_caps_lock(event);
    ovumi_.set_ignore_flags(event.mode() == vadro::Map || event.mode() == vadro::Translate);
    switch (event.mode()) {
        case vadro::Map: press_or_release(raw_key(event), event.down(), now); break;
        case vadro::Translate: inject_translated(event, now); break;
        default: inject_legacy(event, now); break;
    }
    // The key toggles the lock behind our back; the next event says what the peer meant it to be.
    if (ovumi_.is_down(NamedKey::CapsLock)) caps_held_ = true;
}

void Keyboard::release_stale(Instant now) {
    std::erase_if(keys_down_, [&](const KeyDown& down) {
        if (now - down.since < KEY_TIMEOUT) return false;
        ovumi_.key_up(down.key);
        LOG_DEBUG("Fixed a key timeout");
        return true;
    });
}

void Keyboard::release_all() {
    keys_down_.clear();
    ovumi_.release_all();
    release_caps_lock();
}

void Keyboard::release_caps_lock() {
    if (std::exchange(caps_held_, false)) ovumi_.sink().set_caps_lock(false);
}

void Keyboard::sync_caps_lock(const KeyEvent& event) {
    if (event.union_case() == KeyEvent::UNION_NOT_SET || event.union_case() == KeyEvent::kWin2WinHotkey) return;
    if (has_modifier(event.modifiers(), vadro::CapsLock)) {
        ovumi_.sink().set_caps_lock(true);
        caps_held_ = true;
    } else {
        release_caps_lock();
    }
}

void Keyboard::inject_translated(const KeyEvent& event, Instant now) {
    switch (event.union_case()) {
        case KeyEvent::kChr: press_or_release(raw_key(event), event.down(), now); break;
        case KeyEvent::kSeq: ovumi_.key_sequence(event.seq()); break;
        case KeyEvent::kUnicode: break;
        default: LOG_DEBUG("Unreachable. Unexpected key event (mode=Translate, down={})", event.down()); break;
    }
}

void Keyboard::inject_legacy(const KeyEvent& event, Instant now) {
    ovumi_.set_flags(modifier_flags(event.modifiers()));
    if (event.down()) fix_modifiers(event.modifiers(), ovumi_, event.control_key());

    switch (event.union_case()) {
        case KeyEvent::kControlKey:
            if (event.control_key() == vadro::LockScreen) lock_screen_();
            if (const auto key = named_key(event.control_key())) press_or_release(*key, event.down(), now);
            break;
        case KeyEvent::kChr: inject_character(event, now); break;
        case KeyEvent::kUnicode: type(event.unicode()); break;
        case KeyEvent::kSeq: ovumi_.key_sequence(event.seq()); break;
        default: break;
    }
}

void Keyboard::inject_character(const KeyEvent& event, Instant now) {
    const char32_t character = event.chr();
    if (!event.down()) {
        // The modifiers may have changed since the press, and with Shift the character's case.
        for (const ovumi::Layout key :
             {ovumi::Layout{character}, {static_cast<char32_t>(u_tolower(static_cast<UChar32>(character)))}}) {
            if (ovumi_.is_down(key)) press_or_release(key, false, now);
        }
    } else if (!is_shortcut(event.modifiers())) {
        // Peers send a letter held with Alt in its small form, as they do a shortcut's, and leave its case to Shift.
        type(has_modifier(event.modifiers(), vadro::Shift) ? capital_of(character) : character);
    } else if (!press_or_release(ovumi::Layout{character}, true, now)) {
        const bool capital = has_modifier(event.modifiers(), vadro::Shift) || caps_held_;
        type(capital ? capital_of(character) : character);
    }
}

void Keyboard::type(char32_t character) {
    if (character <= UCHAR_MAX_VALUE && !U_IS_SURROGATE(character)) ovumi_.key_sequence(rt::encode_utf8(character));
}

bool Keyboard::press_or_release(ovumi::Key key, bool down, Instant now) {
    std::erase_if(keys_down_, [&](const KeyDown& held) { return held.key == key; });
    if (!down) {
        ovumi_.key_up(key);
        return true;
    }
    if (!ovumi_.key_down(key)) return false;
    if (ovumi_.is_down(key)) keys_down_.push_back({.key = key, .since = now});
    return true;
}

}  // namespace kelvoran::server::input_service
