// Wraps the controller's requests into the packets that carry them.
#pragma once

#include <concepts>

#include "base/message.h"

namespace kelvoran::client {

/// A packet whose `Misc` is filled in by `fill`.
vadro::Message misc_message(std::invocable<vadro::Misc&> auto fill) {
    vadro::Message message;
    fill(*message.mutable_misc());
    return message;
}

inline vadro::Message message_of(vadro::MouseEvent event) {
    vadro::Message message;
    *message.mutable_mouse_event() = std::move(event);
    return message;
}

inline vadro::Message message_of(vadro::KeyEvent event) {
    vadro::Message message;
    *message.mutable_key_event() = std::move(event);
    return message;
}

}  // namespace kelvoran::client
