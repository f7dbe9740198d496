#include "platform/linux/x11/input/pointer_map.h"

#include <algorithm>

namespace platform::x11 {

std::optional<xcb_button_t> physical_button(std::span<const std::uint8_t> mapping, xcb_button_t logical) {
    if (logical == 0) return std::nullopt;
    if (logical <= mapping.size() && mapping[logical - 1] == logical) return logical;
    if (const auto found = std::ranges::find(mapping, logical); found != mapping.end()) {
        return static_cast<xcb_button_t>(found - mapping.begin() + 1);
    }
    return logical > mapping.size() ? std::optional(logical) : std::nullopt;
}

std::optional<xcb_button_t> physical_button(const Connection& x, xcb_button_t logical) {
    const auto reply = x.reply(xcb_get_pointer_mapping_reply, xcb_get_pointer_mapping(x));
    // A server that is gone takes no presses anyway.
    if (!reply) return logical;
    const std::span mapping(xcb_get_pointer_mapping_map(reply->get()),
                            xcb_get_pointer_mapping_map_length(reply->get()));
    return physical_button(mapping, logical);
}

}  // namespace platform::x11
