#include "platform/linux/x11/input/devices.h"

#include <xcb/xinput.h>

namespace platform::x11 {
namespace {

bool has_property(const Connection& x, xcb_input_device_id_t device, xcb_atom_t name) {
    const auto property = x.reply(xcb_input_xi_get_property_reply,
                                  xcb_input_xi_get_property(x, device, false, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1));
    return property && (*property)->type != XCB_ATOM_NONE;
}

}  // namespace

Result<> require_xinput(const Connection& x) {
    if (!x.extension(xcb_input_id)) return fail("The X server lacks the XInput extension");
    TRY(x.reply(xcb_input_xi_query_version_reply, xcb_input_xi_query_version(x, 2, 0)));
    return ok();
}

Result<std::vector<InputDevice>> list_input_devices(const Connection& x) {
    TRY(require_xinput(x));
    const auto all = TRY(x.reply(xcb_input_xi_query_device_reply, xcb_input_xi_query_device(x, XCB_INPUT_DEVICE_ALL)));
    // Hardware chooses its own name, but only the server sets this.
    const xcb_atom_t synthetic = x.atom("XTEST Device");

    std::vector<InputDevice> devices;
    for (auto it = xcb_input_xi_query_device_infos_iterator(all.get()); it.rem > 0;
         xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t& info = *it.data;
        const bool is_keyboard = info.type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD;
        if (!info.enabled || (!is_keyboard && info.type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER)) continue;
        devices.push_back({
            .id = info.deviceid,
            .name = std::string(xcb_input_xi_device_info_name(&info), info.name_len),
            .is_keyboard = is_keyboard,
            .is_synthetic = has_property(x, info.deviceid, synthetic),
        });
    }
    return devices;
}

}  // namespace platform::x11
