#include "server/connection/control/input.h"

#include "platform/login_session.h"
#include "rt/blocking.h"
#include "rt/serial_queue.h"
#include "server/input/input_frame.h"
#include "server/input/precise_pointer.h"
#include "server/live_connections.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server {
namespace {

constexpr std::int32_t LEFT_BUTTON_UP = 0b1'010;

bool confirms_like_a_click(const vadro::KeyEvent& event) {
    return event.control_key() == vadro::Return || event.control_key() == vadro::NumpadEnter;
}

void acknowledge(const ConnInner& peer, std::int64_t seq) {
    vadro::Message message;
    auto& ack = *message.mutable_misc()->mutable_input_ack();
    ack.set_seq(seq);
    ack.set_host_time_ms(rt::unix_millis());
    peer.send(std::move(message));
}

}  // namespace

std::uint32_t peer_color(std::string_view peer_id, std::string_view platform) {
    std::uint32_t hash = 0;
    for (const auto text : {peer_id, platform}) {
        for (const unsigned char byte : text) hash = hash * 31 + byte;
    }
    return (hash & 0xFFFF'7FFF) | 0xFF00'0000;
}

PeerInput::PeerInput(ConnectionContext& context, const Retina& retina)
    : context_(context), retina_(retina), color_(peer_color(context.lr.my_id(), context.lr.my_platform())) {
    thread_.post(input_service::reset_input);
}

void PeerInput::on_mouse(vadro::MouseEvent event) {
    const bool inject = context_.keyboard_enabled();
    if (!inject && !context_.options.show_my_cursor) return;
    if (inject) (event.mask() == LEFT_BUTTON_UP ? LAST_CLICK_TIME : LAST_INPUT_TIME) = rt::unix_millis();
    precise_pointer::apply(event);
    retina_.on_mouse_event(event);
    thread_.post(input_service::MouseInput{
        .event = std::move(event),
        .conn_id = context_.id(),
        .label = context_.lr.my_name(),
        .argb = color_,
        .inject = inject,
        .show = context_.options.show_my_cursor,
    });
}

void PeerInput::on_key(vadro::KeyEvent event) {
    if (!context_.keyboard_enabled()) return;
    LAST_INPUT_TIME = rt::unix_millis();
    if (confirms_like_a_click(event)) LAST_CLICK_TIME = rt::unix_millis();
    // Text is typed whole by one event, so a down and an up would type it twice.
    const bool press = event.press() && !event.has_unicode() && !event.has_seq();
    thread_.post(KeyInput{.event = std::move(event), .press = press});
}

void PeerInput::on_pointer(vadro::PointerDeviceEvent event) {
    if (!context_.keyboard_enabled()) return;
    LAST_INPUT_TIME = rt::unix_millis();
    thread_.post([event = std::move(event), id = context_.id()] { input_service::handle_pointer(event, id); });
}

Task<> PeerInput::on_os_login(std::string password) {
    if (!context_.keyboard_enabled()) co_return;
    if (!co_await rt::blocking(platform::is_logon_screen)) {
        LOG_THROTTLED(INFO, 60s, "Auto login dropped, not at the logon or lock screen");
        co_return;
    }
    vadro::KeyEvent text;
    text.set_seq(std::move(password));
    on_key(std::move(text));
    vadro::KeyEvent enter;
    enter.set_control_key(vadro::Return);
    enter.set_press(true);
    on_key(std::move(enter));
}

void PeerInput::on_rights_changed() {
    // Keys are paced, so a peer could otherwise type on for as long as it had cared to send ahead.
    if (!context_.permissions.keyboard) thread_.discard_backlog();
    if (!context_.keyboard_enabled()) thread_.post_release();
}

void PeerInput::on_fence(std::int64_t seq) {
    thread_.post([peer = context_.inner, seq] { rt::main_queue().post([peer, seq] { acknowledge(peer, seq); }); });
}

void PeerInput::on_frame_fence(std::int64_t seq, std::size_t display) {
    // Through the video queue, so that the acknowledgement can't overtake the frame that it names.
    const auto send = [queue = context_.inner.tx_video()](SharedMessage message) {
        queue.send({Clock::now(), std::move(message)});
    };
    thread_.post([=] { input_frame::register_fence({.send = send, .seq = seq, .display = display}); });
}

}  // namespace kelvoran::server
