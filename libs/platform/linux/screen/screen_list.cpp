#include "platform/linux/x11/monitors.h"
#include "platform/screens.h"
#include "rt/guarded.h"

namespace platform {

Result<std::vector<Screen>> list_screens() {
    // The list is asked for several times a second, so one connection is kept for it until the server goes.
    static auto& shared = *new rt::Guarded<std::optional<x11::Connection>>;
    const auto x = shared.lock();
    if (!*x || !(*x)->sync()) *x = TRY(x11::Connection::open());

    std::vector<Screen> screens;
    const auto monitors = TRY(x11::list_monitors(**x));
    for (const x11::Monitor& monitor : monitors) screens.push_back({.id = monitor.id, .bounds = monitor.bounds});
    return screens;
}

}  // namespace platform
