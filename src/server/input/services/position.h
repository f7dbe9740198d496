// The message that says where the pointer is.
#pragma once

#include "base/message.h"
#include "platform/geometry.h"

namespace kelvoran::server::input_service {

inline vadro::Message cursor_position_message(platform::Point position) {
    vadro::Message message;
    message.mutable_cursor_position()->set_x(position.x);
    message.mutable_cursor_position()->set_y(position.y);
    return message;
}

}  // namespace kelvoran::server::input_service
