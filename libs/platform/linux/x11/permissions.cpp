#include "platform/permissions.h"

#include <xcb/damage.h>
#include <xcb/xtest.h>

#include "platform/linux/x11/desktop.h"

namespace platform {
namespace {

bool display_has(xcb_extension_t& extension) {
    const auto x = x11::shared_connection();
    return x && (*x)->extension(extension) != nullptr;
}

}  // namespace

bool can_record_screen() {
    return display_has(xcb_damage_id);
}

bool can_monitor_input() {
    return display_has(xcb_test_id);
}

}  // namespace platform
