// The exports that choose what the host shows and streams.

#include <span>

#include "client/messages.h"
#include "client/mobile_resolution.h"
#include "native_ui/session/current_session.h"
#include "pavrinel.h"

using namespace kelvoran::native_ui;
using namespace kelvoran::client;

namespace {

vadro::Message capture_exactly(std::span<const int32_t> displays) {
    return misc_message([&](vadro::Misc& misc) {
        misc.mutable_capture_displays()->mutable_set()->Add(displays.begin(), displays.end());
    });
}

}  // namespace

void zq_session_switch_display(int32_t display) {
    with_session([&](Session& session) {
        const auto custom = session.login_config()->get_custom_resolution(display);
        session.send_message(misc_message([&](vadro::Misc& misc) {
            vadro::SwitchDisplay& request = *misc.mutable_switch_display();
            request.set_display(display);
            request.set_width(custom ? custom->w : 0);
            request.set_height(custom ? custom->h : 0);
        }));
        session.send_message(capture_exactly({&display, 1}));
    });
}

void zq_session_capture_displays(const int32_t* displays, size_t count) {
    if (displays == nullptr || count == 0) return;
    with_session([&](Session& session) { session.send_message(capture_exactly({displays, count})); });
}

bool zq_session_view(int32_t display, int32_t x, int32_t y, int32_t width, int32_t height, int32_t ref_width,
                     int32_t ref_height, int32_t out_width, int32_t out_height, int32_t base_width,
                     int32_t base_height) {
    return send_if_supported(&vadro::Features::view_layers, [&](vadro::Misc& misc) {
        vadro::ViewRequest& request = *misc.mutable_view_request();
        request.set_display(display);
        request.set_x(x);
        request.set_y(y);
        request.set_width(width);
        request.set_height(height);
        request.set_ref_width(ref_width);
        request.set_ref_height(ref_height);
        request.set_out_width(out_width);
        request.set_out_height(out_height);
        request.set_base_width(base_width);
        request.set_base_height(base_height);
    });
}

bool zq_session_mobile_resolution(int32_t on) {
    return with_session([&](Session& session) {
        const auto peer = session.login_config()->peer_info;
        if (!peer) return false;
        const auto size = on != 0 ? mobile_resolution(*peer) : native_resolution(*peer);
        if (size) session.change_resolution(peer->current_display(), size->w, size->h);
        return size.has_value();
    });
}

void zq_session_request_keyframe(int32_t display) {
    with_session([&](Session& session) { session.request_keyframe(display); });
}

void zq_session_subscribe_focus_report(bool on) {
    send_if_supported(&vadro::Features::focus_report, [&](vadro::Misc& misc) { misc.set_subscribe_focus_report(on); });
}
