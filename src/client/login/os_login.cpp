#include "client/login/os_login.h"

#include "client/input/input_events.h"
#include "client/messages.h"
#include "vadro_common/version.h"

namespace kelvoran::client {
namespace {

constexpr auto POINTER_PAUSE = 50ms;
constexpr auto WAKE_UP_TIME = 200ms;

void send_mouse(Interface& session, int mask, int x_and_y = 0) {
    session.send_message(message_of(precise_mouse_event({.mask = mask, .x = x_and_y, .y = x_and_y}, {}, {})));
}

/// Moves and clicks, so that a sleeping screen shows its password field.
Task<> activate_os(Interface& session) {
    send_mouse(session, mouse::mask(mouse::UP, mouse::LEFT));
    co_await rt::sleep(POINTER_PAUSE);
    send_mouse(session, mouse::MOVE);
    co_await rt::sleep(POINTER_PAUSE);
    send_mouse(session, mouse::MOVE, 3);
    co_await rt::sleep(POINTER_PAUSE);
    send_mouse(session, mouse::mask(mouse::DOWN, mouse::LEFT));
    send_mouse(session, mouse::mask(mouse::UP, mouse::LEFT));
    co_await rt::sleep(WAKE_UP_TIME);
}

Task<> auto_login(std::shared_ptr<Interface> session, std::string password) {
    co_await activate_os(*session);
    vadro::Message message;
    message.mutable_os_login()->set_password(std::move(password));
    session->send_message(std::move(message));
}

Task<> input_os_password(std::shared_ptr<Interface> session, std::string password) {
    co_await activate_os(*session);
    vadro::KeyEvent typing;
    typing.set_press(true);
    typing.set_seq(std::move(password));
    session->send_message(message_of(std::move(typing)));
    session->send_message(message_of(key_event(vadro::Return, KeyAction::Press, {}, {})));
}

/// Empty unless we lock the peer when we leave: otherwise the password would be typed into whatever has the focus.
std::string stored_password(const LoginConfigHandler& login) {
    const bool wanted = login.config.lock_after_session_end && !login.get_option("auto-login").empty();
    return wanted ? login.get_option("os-password") : "";
}

bool takes_login_request(const vadro::PeerInfo& peer) {
    using vadro_common::get_version_number;
    return (peer.platform() == "Mac OS" || peer.platform() == "Windows") &&
           get_version_number(peer.version()) >= get_version_number("1.5.1");
}

}  // namespace

void start_os_login(std::shared_ptr<Interface> session, const vadro::PeerInfo& peer) {
    std::string password = stored_password(*session->login_config());
    if (password.empty()) return;
    const auto unlock = takes_login_request(peer) ? auto_login : input_os_password;
    rt::spawn(unlock(std::move(session), std::move(password)));
}

}  // namespace kelvoran::client
