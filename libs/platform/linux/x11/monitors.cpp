#include "platform/linux/x11/monitors.h"

#include <algorithm>

namespace platform::x11 {
namespace {

bool knows_monitors(const Connection& x) {
    if (!x.extension(xcb_randr_id)) return false;
    const auto version = x.reply(xcb_randr_query_version_reply, xcb_randr_query_version(x, 1, 5));
    return version && ((*version)->major_version > 1 || (*version)->minor_version >= 5);
}

}  // namespace

Result<std::vector<Monitor>> list_monitors(const Connection& x) {
    const auto root = TRY(x.reply(xcb_get_geometry_reply, xcb_get_geometry(x, x.root())));
    const Rect screen{0, 0, root->width, root->height};

    std::vector<Monitor> monitors;
    if (knows_monitors(x)) {
        const auto listed = TRY(x.reply(xcb_randr_get_monitors_reply, xcb_randr_get_monitors(x, x.root(), true)));
        for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t& info = *it.data;
            // A monitor that was set by hand stays where it is when the screen shrinks.
            const Rect bounds = screen.intersection({info.x, info.y, info.width, info.height});
            if (bounds.empty()) continue;
            const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(&info);
            monitors.insert(info.primary ? monitors.begin() : monitors.end(),
                            Monitor{.id = info.name, .bounds = bounds, .outputs = {outputs, outputs + info.nOutput}});
        }
    }
    if (monitors.empty()) monitors.push_back({.id = x.root(), .bounds = screen});
    return monitors;
}

Result<Monitor> find_monitor(const Connection& x, DisplayId id) {
    auto monitors = TRY(list_monitors(x));
    const auto found = std::ranges::find(monitors, id, &Monitor::id);
    if (found == monitors.end()) return fail("display {} is not connected", id);
    return std::move(*found);
}

}  // namespace platform::x11
