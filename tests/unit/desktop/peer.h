// A peer's keys and clicks, handed to the host as a connection hands them over.
#pragma once

#include <initializer_list>

#include "rt/serial_queue.h"
#include "server/input/input_frame.h"
#include "server/input/input_service.h"

namespace peer {

namespace input_service = kelvoran::server::input_service;
using Modifiers = std::initializer_list<vadro::ControlKey>;

inline constexpr std::int32_t ID = 7;

/// Returns once the desktop has acted on everything handed over.
inline void settle() {
    kelvoran::server::input_frame::register_fence({.display = 99});
    rt::main_queue().sync([] {});
}

template <class Event>
Event with(Modifiers modifiers) {
    Event event;
    for (const auto modifier : modifiers) event.add_modifiers(modifier);
    return event;
}

inline vadro::KeyEvent named(vadro::ControlKey key, Modifiers modifiers = {}) {
    auto event = with<vadro::KeyEvent>(modifiers);
    event.set_control_key(key);
    return event;
}

inline vadro::KeyEvent chr(std::uint32_t character, Modifiers modifiers = {}) {
    auto event = with<vadro::KeyEvent>(modifiers);
    event.set_chr(character);
    return event;
}

inline vadro::KeyEvent position(platform::KeyCode code, Modifiers modifiers = {}) {
    auto event = chr(code, modifiers);
    event.set_mode(vadro::Map);
    return event;
}

inline void send(vadro::KeyEvent event, bool down) {
    event.set_down(down);
    input_service::handle_key(std::move(event));
    settle();
}

inline void press(const vadro::KeyEvent& event) {
    send(event, true);
}

inline void release(const vadro::KeyEvent& event) {
    send(event, false);
}

inline void tap(const vadro::KeyEvent& event) {
    press(event);
    release(event);
}

inline void type(std::string text, Modifiers modifiers = {}) {
    auto event = with<vadro::KeyEvent>(modifiers);
    event.set_seq(std::move(text));
    send(event, false);
}

enum Mask { MOVE, DOWN, UP, WHEEL, TRACKPAD, RELATIVE, LEFT = 8, RIGHT = 16, MIDDLE = 32, BACK = 64, FORWARD = 128 };

inline vadro::MouseEvent mouse_event(int mask, int x = 0, int y = 0, Modifiers modifiers = {}) {
    auto event = with<vadro::MouseEvent>(modifiers);
    event.set_mask(mask);
    event.set_x(x);
    event.set_y(y);
    return event;
}

inline void mouse(vadro::MouseEvent event) {
    input_service::handle_mouse({.event = std::move(event), .conn_id = ID, .inject = true});
    settle();
}

inline void mouse(int mask, int x = 0, int y = 0, Modifiers modifiers = {}) {
    mouse(mouse_event(mask, x, y, modifiers));
}

}  // namespace peer
