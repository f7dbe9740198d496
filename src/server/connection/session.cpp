#include "server/connection/session.h"

#include <algorithm>

#include "desktop/privacy_mode.h"
#include "platform/login_session.h"
#include "platform/machine.h"
#include "rt/blocking.h"
#include "server/connection/access/scope.h"
#include "server/connection/options.h"
#include "server/keep_awake.h"
#include "server/live_connections.h"
#include "server/whiteboard.h"
#include "vadro_common/version.h"

namespace kelvoran::server {
namespace {

namespace privacy_mode = desktop::privacy_mode;

/// Blocks.
vadro::PeerInfo basic_peer_info() {
    vadro::PeerInfo info;
    info.set_username(platform::get_active_user(platform::UserField::Name));
    info.set_hostname(platform::whoami_hostname());
    info.set_platform(vadro_common::PLATFORM);
    info.set_version(vadro_common::VERSION);
    info.set_platform_additions(fmt::format(R"({{"supported_privacy_mode_impl":[["{}","{}"]]}})",
                                            privacy_mode::DEFAULT_PRIVACY_MODE_IMPL,
                                            privacy_mode::DEFAULT_PRIVACY_MODE_IMPL_TIP));
    return info;
}

vadro::Features features_for(const vadro::LoginRequest& request) {
    vadro::Features features;
    if (request.has_port_forward()) {
        features.set_port_forward_mux(request.port_forward().multiplex());
        return features;
    }
    features.set_privacy_mode(privacy_mode::is_privacy_mode_supported());
    features.set_terminal(true);
    features.set_port_forward_mux(true);
    features.set_keyframe_request(true);
    features.set_focus_report(true);
    features.set_input_ack(true);
    features.set_view_layers(true);
    features.set_input_fence_frame(true);
    return features;
}

bool has_reconnected(const ConnectionContext& context) {
    return std::ranges::any_of(live_connections().authorized(SessionScope::Remote), [&](const AuthedConn& other) {
        return other.conn_id > context.id() && other.session == context.session_key();
    });
}

bool should_lock_screen(const ConnectionContext& context) {
    return context.ending && context.ending->lock == ScreenLock::IfAsked && context.options.lock_after_session_end &&
           context.permissions.keyboard && !has_reconnected(context);
}

}  // namespace

Session::Session(ConnectionContext& shared)
    : context(shared),
      scope(shared.scope()),
      idle_limit(scope == SessionScope::Remote ? IdleLimit::configured() : std::nullopt, Clock::now()) {
    if (shows_video(scope)) {
        const auto source = scope == SessionScope::ViewCamera ? VideoSource::Camera : VideoSource::Monitor;
        displays.emplace(context, source);
        video.emplace(context, source);
    }
    if (scope == SessionScope::Remote) input.emplace(context, displays->retina());
    if (scope == SessionScope::FileTransfer) files.emplace(context);
    if (context.lr.port_forward().multiplex()) tunnel.emplace(context);
}

Session::~Session() {
    input.reset();
    whiteboard::unregister_whiteboard(whiteboard::cursor_key(context.id()));
    // Before privacy mode ends, so that the desktop is never on show unlocked.
    if (should_lock_screen(context)) LOG_IF_FAILED(platform::lock_screen());
}

Task<vadro::LoginResponse> Session::describe_host() {
    vadro::LoginResponse response;
    vadro::PeerInfo& info = *response.mutable_peer_info();
    info = co_await rt::blocking(basic_peer_info);
    *info.mutable_features() = features_for(context.lr);
    if (shows_video(scope)) {
        co_await video->negotiate(info);
        if (const auto listed = co_await displays->describe(info); !listed)
            response.set_error(listed.error().message());
    }
    co_return response;
}

Task<> Session::start() {
    const auto [options, dropped_some] = scoped_options(scope, context.lr.option());
    if (dropped_some) LOG_DEBUG("Filtering {} session login options outside scope: login.option", name_of(scope));
    if (context.lr.has_option()) co_await update_options(*this, options);

    switch (scope) {
        case SessionScope::Remote:
            if (displays->start()) subscriptions.start();
            break;
        case SessionScope::ViewCamera:
            subscriptions.start();
            context.permissions.keyboard = false;
            context.send_permission(*find_permission_switch("keyboard"));
            break;
        case SessionScope::FileTransfer:
            context.permissions.keyboard = false;
            co_await files->list_first_folder();
            break;
        case SessionScope::Terminal:
            context.permissions.keyboard = false;
            terminal.emplace(terminal_services(), context.lr.terminal().service_id(), context.id(),
                             context.options.terminal_persistent);
            break;
        case SessionScope::PortForward: break;
    }
}

void Session::on_rights_changed() {
    subscriptions.refresh();
    if (input) input->on_rights_changed();
}

void Session::tick(Instant now) {
    follow_keep_awake_option();
    if (files) files->tick(now);
    if (idle_limit.is_exceeded(now)) {
        context.send_close_reason_no_retry("Connection failed due to inactivity");
        context.close({"auto disconnect"});
    }
}

}  // namespace kelvoran::server
