#include "client/input/input_events.h"

#include "client/login/login_config.h"

namespace kelvoran::client {
namespace {

using vadro::ControlKey;

constexpr int TRACKPAD_GAIN = 3;

/// In the order in which an event lists them.
constexpr struct {
    bool Modifiers::* held;
    ControlKey left;
    ControlKey right;
} MODIFIER_KEYS[] = {
    {&Modifiers::alt, vadro::Alt, vadro::RAlt},
    {&Modifiers::shift, vadro::Shift, vadro::RShift},
    {&Modifiers::ctrl, vadro::Control, vadro::RControl},
    {&Modifiers::command, vadro::Meta, vadro::RWin},
};

ControlKey swap_modifier(ControlKey key, const InputPreferences& preferences) {
    if (!preferences.swap_control_command) return key;
    if (key == vadro::Control || key == vadro::RControl) return vadro::Meta;
    if (key == vadro::Meta || key == vadro::RWin) return vadro::Control;
    return key;
}

/// A modifier key is not listed as a modifier of itself.
void add_modifiers(auto& event, Modifiers modifiers, const InputPreferences& preferences,
                   ControlKey own_key = vadro::Unknown) {
    for (const auto& [held, left, right] : MODIFIER_KEYS) {
        if (modifiers.*held && own_key != left && own_key != right) {
            event.add_modifiers(swap_modifier(left, preferences));
        }
    }
}

int wrapping_multiply(int value, int factor) {
    return static_cast<int>(static_cast<unsigned>(value) * static_cast<unsigned>(factor));
}

int swap_buttons(int mask, const InputPreferences& preferences) {
    constexpr int both = mouse::mask(mouse::MOVE, mouse::LEFT | mouse::RIGHT);
    const bool exactly_one = (mask & both) != 0 && (mask & both) != both;
    return preferences.swap_buttons && exactly_one ? mask ^ both : mask;
}

/// A real wheel turns by notches of 120, which its events carry in place of buttons, in either half of the word.
bool is_trackpad_scroll(int mask, int x, int y) {
    if (mouse::type_of(mask) == mouse::TRACKPAD) return true;
    if ((mask & mouse::WHEEL) != mouse::WHEEL) return false;

    constexpr int notch = 120;
    const int delta = mouse::buttons_of(mask);
    if (y == 1) return delta != notch && delta != notch << 16;
    if (y == -1) return delta != 0x10000 - notch && delta != -(notch << 16);
    return x != 0;
}

vadro::MouseEvent plain_event(const MouseInput& input, const InputPreferences& preferences) {
    vadro::MouseEvent event;
    event.set_mask(swap_buttons(input.mask, preferences));
    event.set_x(input.x);
    event.set_y(input.y);
    add_modifiers(event, input.modifiers, preferences);
    return event;
}

}  // namespace

InputPreferences InputPreferences::of(const LoginConfigHandler& login) {
    return {
        .reverse_wheel = login.config.reverse_mouse_wheel == "Y",
        .swap_buttons = login.get_toggle_option("swap-left-right-mouse"),
        .swap_control_command = login.config.allow_swap_key,
        .peer_is_mac = login.config.info.platform == "Mac OS",
    };
}

std::vector<vadro::MouseEvent> mouse_events(MouseInput input, const InputPreferences& preferences) {
    const int type = mouse::type_of(input.mask);
    if (preferences.reverse_wheel && (type == mouse::WHEEL || type == mouse::TRACKPAD)) {
        input.x = wrapping_multiply(input.x, -1);
        input.y = wrapping_multiply(input.y, -1);
    }

    std::vector<vadro::MouseEvent> events;
    vadro::MouseEvent& event = events.emplace_back(plain_event(input, preferences));
    if (is_trackpad_scroll(event.mask(), input.x, input.y)) {
        event.set_mask(mouse::TRACKPAD);
        event.set_x(wrapping_multiply(input.x, TRACKPAD_GAIN));
        event.set_y(wrapping_multiply(input.y, TRACKPAD_GAIN));
    }

    // A Mac interface reports no release after a control-click, which would leave the button down on other systems.
    if (event.mask() == mouse::mask(mouse::DOWN, mouse::LEFT) && input.modifiers.ctrl && !preferences.peer_is_mac) {
        input.mask = mouse::mask(mouse::UP, mouse::LEFT);
        events.push_back(plain_event(input, preferences));
    }
    return events;
}

vadro::MouseEvent precise_mouse_event(const MouseInput& input, const PrecisePoint& point,
                                      const InputPreferences& preferences) {
    vadro::MouseEvent event = plain_event(input, preferences);
    event.set_zq_display(point.display);
    event.set_zq_x16(point.x16);
    event.set_zq_y16(point.y16);
    event.set_zq_ref_w(point.ref_width);
    event.set_zq_ref_h(point.ref_height);
    return event;
}

vadro::KeyEvent key_event(Key key, KeyAction action, Modifiers modifiers, const InputPreferences& preferences) {
    vadro::KeyEvent event;
    event.set_mode(vadro::Legacy);
    event.set_down(action == KeyAction::Down);
    event.set_press(action == KeyAction::Press);
    if (const auto* control_key = std::get_if<ControlKey>(&key)) {
        event.set_control_key(swap_modifier(*control_key, preferences));
        add_modifiers(event, modifiers, preferences, *control_key);
    } else {
        // In this mode `chr` is a character and no key code, so there is no Control or Command in it to swap.
        event.set_chr(std::get<char32_t>(key));
        add_modifiers(event, modifiers, preferences);
    }
    return event;
}

}  // namespace kelvoran::client
