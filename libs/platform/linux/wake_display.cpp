#include "platform/wake_display.h"

#include "platform/linux/x11/connection.h"

namespace platform {

void wake_display() {
    // Resetting the screen saver also powers the monitors up.
    if (const auto x = x11::Connection::open()) {
        LOG_IF_FAILED(x->check(xcb_force_screen_saver_checked(*x, XCB_SCREEN_SAVER_RESET)));
    }
}

}  // namespace platform
