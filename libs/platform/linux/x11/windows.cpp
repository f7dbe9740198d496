#include "platform/linux/x11/windows.h"

#include <algorithm>

#include "platform/linux/x11/desktop.h"
#include "rt/text.h"

namespace platform::x11 {
namespace {

std::vector<std::uint32_t> hint(const Connection& x, xcb_window_t window, std::string_view name) {
    return read_property(x, window, x.atom(name)).value_or(Property{}).words();
}

}  // namespace

std::optional<xcb_window_t> active_window(const Connection& x) {
    const auto active = hint(x, x.root(), "_NET_ACTIVE_WINDOW");
    if (active.empty() || active.front() == XCB_NONE) return std::nullopt;
    return active.front();
}

std::optional<xcb_window_t> dock_window(const Connection& x) {
    const xcb_atom_t dock = x.atom("_NET_WM_WINDOW_TYPE_DOCK");
    for (const xcb_window_t window : hint(x, x.root(), "_NET_CLIENT_LIST")) {
        if (std::ranges::count(hint(x, window, "_NET_WM_WINDOW_TYPE"), dock) > 0) return window;
    }
    return std::nullopt;
}

std::optional<Rect> window_frame(const Connection& x, xcb_window_t window) {
    const auto size = x.reply(xcb_get_geometry_reply, xcb_get_geometry(x, window));
    const auto origin = x.reply(xcb_translate_coordinates_reply, xcb_translate_coordinates(x, window, x.root(), 0, 0));
    if (!size || !origin) return std::nullopt;

    const auto extents = hint(x, window, "_NET_FRAME_EXTENTS");
    const auto extent = [&](std::size_t side) {
        return side < extents.size() ? static_cast<std::int16_t>(extents[side]) : 0;
    };
    const auto [left, right, top, bottom] = std::array{extent(0), extent(1), extent(2), extent(3)};
    return Rect{
        .x = (*origin)->dst_x - left,
        .y = (*origin)->dst_y - top,
        .width = (*size)->width + left + right,
        .height = (*size)->height + top + bottom,
    };
}

std::string window_class(const Connection& x, xcb_window_t window) {
    // The instance's name and then the class's, each ended by a NUL.
    const Property names = read_property(x, window, XCB_ATOM_WM_CLASS).value_or(Property{});
    const auto pieces = rt::split(names.value, '\0');
    return pieces.size() > 1 ? rt::to_lower(pieces[1]) : std::string();
}

}  // namespace platform::x11
