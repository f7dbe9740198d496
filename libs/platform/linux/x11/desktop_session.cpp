#include "platform/desktop_session.h"

#include <cstdlib>

#include "platform/linux/x11/connection.h"

namespace platform {

Result<> reach_desktop_session() {
    // XCB takes an empty name for a missing one.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return fail("DISPLAY is not set");
    if (!x11::Connection::open()) return fail("cannot open the X display \"{}\"", name);
    return ok();
}

}  // namespace platform
