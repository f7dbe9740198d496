// The one session that the window application drives.
#pragma once

#include <memory>

#include "client/messages.h"
#include "client/session.h"
#include "native_ui/boundary.h"
#include "native_ui/session/handler.h"
#include "rt/guarded.h"

namespace kelvoran::native_ui {

struct CurrentSession {
    std::shared_ptr<client::Session> session;
    std::shared_ptr<NativeHandler> handler;
};

/// Empty between sessions.
rt::Guarded<CurrentSession>& current_session();

/// Runs `action` on the current session, one caller at a time. Without a session it gives false, or nothing.
template <std::invocable<client::Session&> Action>
auto with_session(Action action) noexcept {
    return guarded([&] {
        const auto current = current_session().lock();
        return current->session ? action(*current->session) : std::invoke_result_t<Action&, client::Session&>();
    });
}

/// Sends the request that `fill` makes, if the host has announced `feature`.
bool send_if_supported(bool (vadro::Features::*feature)() const, std::invocable<vadro::Misc&> auto fill) noexcept {
    return with_session([&](client::Session& session) {
        const bool supported = std::invoke(feature, session.login_config()->features());
        if (supported) session.send_message(client::misc_message(fill));
        return supported;
    });
}

}  // namespace kelvoran::native_ui
