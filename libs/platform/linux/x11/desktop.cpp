#include "platform/linux/x11/desktop.h"

#include <xcb/xfixes.h>

#include "rt/guarded.h"

namespace platform::x11 {

Result<std::shared_ptr<const Connection>> shared_connection() {
    static auto* shared = new rt::Guarded<std::shared_ptr<const Connection>>;
    const auto connection = shared->lock();
    // Changes of the keyboard mapping are announced to every client, asked for or not.
    while (*connection && Event(xcb_poll_for_event(**connection))) continue;
    if (!*connection || (*connection)->is_lost()) *connection = std::make_shared<Connection>(TRY(Connection::open()));
    return *connection;
}

Result<> require_xfixes(const Connection& x) {
    if (!x.extension(xcb_xfixes_id)) return fail("The X server lacks the XFIXES extension");
    TRY(x.reply(xcb_xfixes_query_version_reply, xcb_xfixes_query_version(x, 4, 0)));
    return ok();
}

xcb_window_t create_hidden_window(const Connection& x) {
    const xcb_window_t window = xcb_generate_id(x);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x, 0, window, x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &events);
    return window;
}

std::vector<std::uint32_t> Property::words() const {
    std::vector<std::uint32_t> words;
    for (std::size_t at = 0; at + 4 <= value.size(); at += 4) words.push_back(rt::load_le<std::uint32_t>(&value[at]));
    return words;
}

Result<Property> read_property(const Connection& x, xcb_window_t window, xcb_atom_t name, AfterReading after) {
    constexpr std::uint32_t ALL_WORDS = INT32_MAX / 4;
    const auto reply =
        TRY(x.reply(xcb_get_property_reply, xcb_get_property(x, after == AfterReading::Delete, window, name,
                                                             XCB_GET_PROPERTY_TYPE_ANY, 0, ALL_WORDS)));
    const auto value = rt::byte_view(xcb_get_property_value(reply.get()), xcb_get_property_value_length(reply.get()));
    return Property{.type = reply->type, .value = Bytes(value)};
}

}  // namespace platform::x11
