// The exports that start, answer and end a session.

#include "client/login/login_request.h"
#include "native_ui/session/current_session.h"
#include "pavrinel.h"

namespace kelvoran::native_ui {
namespace {

/// The callbacks go first, so that nothing the session says on its way out reaches the application.
void end(CurrentSession& current) {
    if (!current.session) return;
    current.handler->detach();
    current.session->close();
    current = {};
}

void start(const std::string& peer, std::string password, NativeHandler::Callbacks callbacks) {
    // One lock for the whole change, so that of two starts at once neither session is left running unseen.
    const auto current = current_session().lock();
    end(*current);
    current->handler = std::make_shared<NativeHandler>(callbacks);
    current->session = std::make_shared<client::Session>(client::LoginConfigHandler::for_peer(peer),
                                                         std::move(password), current->handler);
    current->session->reconnect();
}

}  // namespace

rt::Guarded<CurrentSession>& current_session() {
    static auto& current = *new rt::Guarded<CurrentSession>();
    return current;
}

}  // namespace kelvoran::native_ui

using namespace kelvoran::native_ui;
using namespace kelvoran::client;

void zq_set_locale(const char* locale) {
    guarded([&] { set_locale(text_of(locale)); });
}

bool zq_session_start(const char* peer, const char* password, void* context, zq_event_callback on_event,
                      zq_frame_callback on_frame, zq_pixel_buffer_callback /*on_pixel_buffer*/) {
    return guarded([&] {
        // The peer's id names the file that keeps what is learnt of the peer.
        const auto target = stored_text_of(peer, "The peer's id");
        if (!target) LOG_WARN("{}", target.error());
        if (!target || target->empty()) return false;
        start(*target, text_of(password), {.context = context, .on_event = on_event, .on_frame = on_frame});
        return true;
    });
}

void zq_session_close(void) {
    guarded([] { end(*current_session().lock()); });
}

void zq_session_login(const char* password) {
    with_session([&](Session& session) { session.send(data::Login{.password = text_of(password)}); });
}

void zq_session_send_2fa(const char* code, bool trust_this_device) {
    with_session([&](Session& session) {
        // The logins that follow then carry this machine's hardware id, as those of a device that asked to be trusted.
        if (trust_this_device) session.login_config()->set_option(TRUST_THIS_DEVICE, "Y");
        vadro::Message answer;
        answer.mutable_auth_2fa()->set_code(text_of(code));
        answer.mutable_auth_2fa()->set_trust_this_device(trust_this_device);
        session.send_message(std::move(answer));
    });
}

void zq_session_continue_insecure(int32_t accept) {
    with_session([&](Session& session) {
        session.send(accept != 0 ? Data(data::InsecureAccepted{}) : Data(data::InsecureDeclined{}));
    });
}
