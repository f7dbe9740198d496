// What the whiteboard client tells the overlay process.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/messages/one_of.h"

namespace kelvoran::ipc {

struct CustomEventMembers {
    struct Cursor {
        float x = 0;
        float y = 0;
        uint32_t argb = 0;
        int32_t btns = 0;
        std::string text{};
    };
    struct Clear {};
    struct Exit {};

    using Members = TypeList<Cursor, Clear, Exit>;
};

/// One event for the overlay.
struct CustomEvent : OneOf<CustomEventMembers> {
    using OneOf::OneOf;
};

}  // namespace kelvoran::ipc
