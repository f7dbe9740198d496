#include "platform/linux/x11/desktop.h"
#include "platform/linux/x11/monitors.h"
#include "platform/screens.h"

namespace platform {

Result<std::vector<Screen>> list_screens() {
    const auto x = TRY(x11::shared_connection());
    std::vector<Screen> screens;
    const auto monitors = TRY(x11::list_monitors(*x));
    for (const x11::Monitor& monitor : monitors) screens.push_back({.id = monitor.id, .bounds = monitor.bounds});
    return screens;
}

}  // namespace platform
