#include "server/connection/connection.h"

#include <algorithm>

#include "common/packet_limits.h"
#include "common/throttled_interval.h"
#include "management/sync.h"
#include "rt/blocking.h"
#include "rt/exceptions.h"
#include "rt/owner.h"
#include "rt/timer.h"
#include "server/connection/dispatch.h"
#include "server/connection/session.h"
#include "server/live_connections.h"
#include "server/login/login.h"
#include "server/login/recent_sessions.h"
#include "server/video/qos/video_qos.h"
#include "vadro_common/wire.h"

namespace kelvoran::server {
namespace {

using ipc::Data;
using vadro::Message;
using vadro_common::Received;
using webrtc_video::HostEvent;

/// Long enough for the local user to come and click.
constexpr auto LOGIN_DEADLINE = 180s;
constexpr auto SEND_TIMEOUT = 12s;
/// Files, terminals and tunnels stall whenever whatever consumes them at the other end does.
constexpr auto BULK_SEND_TIMEOUT = 120s;
/// Of what a peer that has timed out has waiting, no more is counted than this.
constexpr std::size_t MOST_STALE_COUNTED = 10'000;

/// The event loop. It takes one thing at a time and hands it to `Login` or, once there is one, to the `Session`.
class Connection {
public:
    Connection(std::int32_t id, ServerPtr server, vadro_common::Stream stream, Arrival arrival,
               UnauthorizedID unauthorized)
        : context_{.inner = ConnInner(id, main_queue_.sender, video_queue_.sender),
                   .server = std::move(server),
                   .arrival = std::move(arrival),
                   .link = PeerLink(std::move(stream))},
          unauthorized_(std::move(unauthorized)) {}

    Task<> run();

private:
    // The phases.
    void announce_missing_permissions();
    Task<> await_login();
    Task<> log_on();
    Task<> serve();
    Task<> serve_plain_tunnel();
    /// The phases from the opening to the end of the loop. What they fail with is given, so that the close still runs.
    Task<std::exception_ptr> open_and_serve(bool& opened);
    void on_failure(const std::exception_ptr& failure);
    Task<> tear_down();
    /// One step of the close. A step that fails is told, and the next is taken all the same.
    void close_step(std::string_view what, const auto& step) noexcept;

    // The branches that both loops have.
    auto peer_packets() {
        return rt::on(context_.link.stream(), [this](Received packet) { return on_packet(std::move(packet)); })
            .when(!context_.link.is_backed_up() && !is_upload_paused());
    }
    auto manager_commands() {
        return rt::on(context_.manager.commands(),
                      [this](std::optional<Data> data) { return on_command(std::move(*data)); })
            .when(!context_.link.is_backed_up());
    }
    auto send_outcomes() {
        return rt::on(context_.link, [this](Result<> outcome) {
            if (!outcome) context_.close({outcome.error().message(), ScreenLock::Never});
        });
    }
    auto management_orders() {
        return rt::on(disconnect_orders_,
                      [this](std::optional<management::ConnIds> ids) { on_disconnect_order(*ids); });
    }
    auto seconds() {
        return rt::on(second_timer_, [this](Instant now) { on_second(now); });
    }

    bool is_upload_paused() const { return session_ && session_->files && context_.manager.is_backed_up(); }

    Task<> on_packet(Received packet);
    void drop_stale_packets(Duration silence);
    Task<> on_message(Message message);
    Task<> on_track_event(HostEvent event);
    Task<> on_command(Data command);
    Task<> switch_permission(const Data::SwitchPermission& request);
    void on_disconnect_order(const management::ConnIds& ids);
    void on_test_delay(const Message& message);
    void on_second(Instant now);
    void send_probe(BootInstant now);

    rt::Channel<Outgoing> main_queue_ = rt::unbounded_channel<Outgoing>();
    rt::Channel<Outgoing> video_queue_ = rt::unbounded_channel<Outgoing>();
    ConnectionContext context_;
    UnauthorizedID unauthorized_;
    rt::Receiver<management::ConnIds> disconnect_orders_ = management::signal_receiver();

    ThrottledInterval second_timer_{1s};
    KeepAlive keep_alive_{platform::BootClock::now()};
    LastHeard session_last_heard_;

    Login login_{context_};
    bool admitted_ = false;
    std::optional<Session> session_;
};

Task<> Connection::run() {
    context_.link.stream().set_send_timeout(SEND_TIMEOUT);
    bool opened = false;
    const auto failure = co_await open_and_serve(opened);
    if (failure) {
        if (rt::is_cancellation(failure)) std::rethrow_exception(failure);
        on_failure(failure);
    } else if (!opened) {
        co_return;
    }
    co_await tear_down();
}

Task<std::exception_ptr> Connection::open_and_serve(bool& opened) {
    // Whatever a handler throws, a lack of memory above all, ends only the session in which it was thrown.
    std::exception_ptr failure;
    try {
        opened = co_await login_.open();
        if (!opened) co_return nullptr;
        announce_missing_permissions();
        co_await await_login();
        if (!context_.ending) {
            co_await log_on();
            co_await (context_.port_forward_socket ? serve_plain_tunnel() : serve());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure;
}

void Connection::on_failure(const std::exception_ptr& failure) {
    Ending ending{rt::describe(failure)};
    LOG_UNFAILING(Warn, "#{} The session fails, and ends: {}", context_.id(), ending.reason);
    // A close that was under way keeps its own reason.
    if (!context_.ending) context_.ending = std::move(ending);
}

void Connection::announce_missing_permissions() {
    for (const PermissionSwitch& permission : PERMISSION_SWITCHES) {
        if (!(context_.permissions.*permission.field)) context_.send_permission(permission);
    }
}

Task<> Connection::await_login() {
    auto deadline = rt::Deadline::after(LOGIN_DEADLINE);
    const auto time_out = [this] { context_.close({"Timeout"}); };
    while (!admitted_ && !context_.ending) {
        co_await rt::select(peer_packets(), manager_commands(), send_outcomes(), management_orders(), seconds(),
                            rt::on(unauthorized_->evicted(), time_out), rt::on(deadline, time_out));
    }
}

Task<> Connection::log_on() {
    unauthorized_->logged_in();
    unauthorized_.reset();
    // A tunnel's session lowers it again for its own frames.
    context_.link.stream().set_max_packet_length(LOGGED_IN_PACKET_LIMIT);
    if (!shows_video(context_.scope())) context_.link.stream().set_send_timeout(BULK_SEND_TIMEOUT);
    if (const auto recent = recent_sessions().find(context_.session_key(), Clock::now())) {
        session_last_heard_ = recent->last_heard;
    }
    session_.emplace(context_);
    context_.audit.on_logon(context_.scope(), login_.primary_auth(), login_.two_factor());

    Message response;
    *response.mutable_login_response() = co_await session_->describe_host();
    if (!co_await login_.enroll_trusted_device(*response.mutable_login_response())) co_return;
    context_.send(response);
    co_await session_->start();
    // After an approval the manager knows already.
    if (login_.primary_auth() != PrimaryAuth::LocalApproval) context_.report_to_manager(true);
}

Task<> Connection::serve() {
    Session& session = *session_;
    TrackOut* const track = session.video ? &session.video->track() : nullptr;
    const auto pass_on = [&](std::optional<Outgoing> outgoing) { forward(session, *outgoing); };
    auto* const terminal_output = session.terminal ? &session.terminal->responses() : nullptr;
    auto* const tunnel_output = session.tunnel ? &session.tunnel->outgoing() : nullptr;
    while (!context_.ending) {
        // What the services publish waits in their queues, where its age can be seen, until the network has room.
        const bool has_room = context_.link.is_idle();
        co_await rt::select(
            peer_packets(), manager_commands(), send_outcomes(), management_orders(), seconds(),
            rt::on(main_queue_.receiver, pass_on).when(has_room),
            rt::on(video_queue_.receiver, pass_on).when(has_room && !(track && track->is_congested())),
            rt::on(track, [this](HostEvent event) { return on_track_event(std::move(event)); }),
            rt::on(session.files, [&] { return session.files->send_next_blocks(); }),
            rt::on(context_.manager.progress(), [] {}).when(session.files.has_value()),
            rt::on(terminal_output, [this](auto output) { context_.send(std::move(*output)); }).when(has_room),
            rt::on(tunnel_output, [this](auto frame) { context_.send(tunnel::message_of(std::move(*frame))); })
                .when(has_room),
            rt::on(session.authed.displaced(), [&] { session.privacy.on_displaced(); }));
    }
}

Task<> Connection::serve_plain_tunnel() {
    // The echo of a probe that is under way is the last framed packet. It must not reach the target.
    auto deadline = rt::Deadline::after(KeepAlive::SILENCE_LIMIT);
    while (keep_alive_.probe_age(platform::BootClock::now()) && !context_.ending) {
        co_await rt::select(peer_packets(), send_outcomes(), rt::on(deadline, [this] { context_.close({"Timeout"}); }));
    }
    if (!context_.ending) co_await forward_plainly(context_, disconnect_orders_);
}

// After a failure memory may still be short, so each step is taken whatever became of the one before it, and what a
// step failed to give back is given back with the connection all the same. Should the manager not hear of the close,
// it still sees the line to it end.
Task<> Connection::tear_down() {
    LOG_UNFAILING(Info, "#{} Connection closed: {}", context_.id(), context_.ending->reason);
    close_step("count a login that was not finished", [this] { login_.on_close(); });
    close_step("tell the connection manager", [this] {
        context_.manager.send(context_.chat_unanswered ? Data(Data::Disconnected{}) : Data(Data::Close{}));
    });
    close_step("post the audit record",
               [this] { context_.audit.on_close(unauthorized_ && unauthorized_->evicted().is_set()); });
    if (session_) {
        try {
            co_await rt::blocking([this] { session_.reset(); });
        } catch (...) {
            if (rt::is_cancellation(std::current_exception())) throw;
        }
        // Here, should the pool have been out of reach.
        session_.reset();
    }
    try {
        co_await context_.link.flush();
    } catch (...) {
        if (rt::is_cancellation(std::current_exception())) throw;
    }
    LOG_UNFAILING(Info, "#{} connection loop exited", context_.id());
}

void Connection::close_step(std::string_view what, const auto& step) noexcept {
    try {
        step();
    } catch (...) {
        LOG_UNFAILING(Warn, "#{} Failed to {} as the connection closed: {}", context_.id(), what,
                      rt::describe(std::current_exception()));
    }
}

Task<> Connection::on_packet(Received packet) {
    if (!packet) {
        // Told by its length, before any of it is held. No honest peer sends one, whatever its permissions.
        if (packet.error().is(std::errc::message_size)) {
            LOG_WARN("#{} The peer's packet is longer than the host takes, and its session ends: {}", context_.id(),
                     packet.error());
        }
        co_return context_.close({packet.error().message()});
    }
    if (!*packet) co_return context_.close({"Reset by the peer"});
    const BootInstant heard = platform::BootClock::now();
    if (!keep_alive_.on_packet(heard)) co_return drop_stale_packets(keep_alive_.silence(heard));
    const Instant now = Clock::now();
    if (session_last_heard_) *session_last_heard_ = now;
    auto message = vadro_common::parse_from_bytes<Message>(**packet, {}, MOST_CONTROLLER_ENTRIES);
    // The message holds copies of what it needs, and a long packet would be held twice while it is handled.
    packet->reset();
    if (message) co_return co_await on_message(std::move(*message));
    // More than an honest controller sends, and it may come again: the session ends, but a damaged packet is dropped.
    if (message.error().is(std::errc::value_too_large)) {
        LOG_WARN("#{} The peer's packet holds more than a controller sends, and its session ends: {}", context_.id(),
                 message.error());
        context_.close({message.error().message()});
    }
}

// The peer has timed out, as the next tick would have found, and what it sent is not read: only counted.
void Connection::drop_stale_packets(Duration silence) {
    std::size_t dropped = 1;
    while (dropped < MOST_STALE_COUNTED) {
        const auto next = context_.link.stream().take();
        if (!next || !*next || !**next) break;
        ++dropped;
    }
    LOG_INFO("#{} Nothing came for {} s, and the session has timed out: dropped the {}{} packets that came after",
             context_.id(), rt::to_millis(silence) / 1'000, dropped == MOST_STALE_COUNTED ? "first " : "", dropped);
    context_.close({"Timeout"});
}

Task<> Connection::on_message(Message message) {
    if (message.misc().has_close_reason()) {
        LOG_INFO("receive close reason: {}", message.misc().close_reason());
        context_.close({"Peer close"});
        check_remove_session(context_.id(), context_.session_key());
    } else if (message.has_test_delay()) {
        on_test_delay(message);
    } else if (session_) {
        if (!context_.port_forward_socket) co_await dispatch(*session_, message);
    } else if (message.has_login_request()) {
        context_.audit.on_login_request();
        admitted_ = co_await login_.on_request(std::move(*message.mutable_login_request()), *unauthorized_);
    } else if (message.has_auth_2fa()) {
        admitted_ = co_await login_.on_second_factor(message.auth_2fa());
    }
}

Task<> Connection::on_track_event(HostEvent event) {
    if (const auto* input = std::get_if<HostEvent::Input>(&event.what)) {
        // Input that comes beside the stream is no fresher than the stream.
        const BootInstant now = platform::BootClock::now();
        if (keep_alive_.is_peer_lost(now)) co_return drop_stale_packets(keep_alive_.silence(now));
        co_await on_message(*input->message);
    } else if (const auto* send = std::get_if<HostEvent::Send>(&event.what)) {
        context_.send(*send->message);
    } else if (std::holds_alternative<HostEvent::Failed>(event.what)) {
        session_->video->track().close();
    }
}

Task<> Connection::on_command(Data command) {
    if (command.is<Data::Authorize>()) {
        if (!admitted_) admitted_ = co_await login_.on_local_approval();
    } else if (command.is<Data::Close>()) {
        context_.chat_unanswered = false;
        context_.send_close_reason_no_retry();
        context_.close({"connection manager"});
    } else if (const auto* failure = command.get_if<Data::CmErr>()) {
        if (failure->error != "expected")
            context_.close({"connection manager error: " + failure->error, ScreenLock::Never});
    } else if (const auto* chat = command.get_if<Data::ChatMessage>()) {
        vadro::Misc misc;
        misc.mutable_chat_message()->set_text(chat->text);
        context_.send(std::move(misc));
        context_.chat_unanswered = false;
    } else if (const auto* request = command.get_if<Data::SwitchPermission>()) {
        co_await switch_permission(*request);
    } else if (session_) {
        co_await dispatch(*session_, command);
    }
}

Task<> Connection::switch_permission(const Data::SwitchPermission& request) {
    LOG_INFO("Change permission {} -> {}", request.name, request.enabled);
    const PermissionSwitch* permission = find_permission_switch(request.name);
    if (!permission) co_return;
    bool& granted = context_.permissions.*permission->field;
    const bool ends_privacy = session_ && permission->right == Right::PrivacyMode && !request.enabled;
    if (ends_privacy && !co_await session_->privacy.give_up()) {
        co_return context_.manager.send(Data::SwitchPermission{.name = request.name, .enabled = granted});
    }
    granted = request.enabled;
    context_.send_permission(*permission);
    if (session_) session_->on_rights_changed();
}

void Connection::on_disconnect_order(const management::ConnIds& ids) {
    if (std::ranges::find(ids, context_.id()) == ids.end()) return;
    context_.send_close_reason_no_retry("Closed manually by web console");
    context_.close({"web console"});
}

void Connection::on_test_delay(const Message& message) {
    if (message.test_delay().from_client()) return context_.send(message);
    const auto delay = keep_alive_.on_probe_answered(platform::BootClock::now());
    if (delay && session_ && session_->video) session_->video->on_network_delay(*delay);
}

void Connection::on_second(Instant now) {
    const BootInstant since_boot = platform::BootClock::now();
    if (keep_alive_.is_peer_lost(since_boot)) return context_.close({"Timeout"});
    const auto unanswered_for = keep_alive_.probe_age(since_boot);
    if (!unanswered_for) send_probe(since_boot);
    if (unanswered_for && session_ && session_->video) session_->video->on_probe_overdue(*unanswered_for);
    if (session_) session_->tick(now);
}

void Connection::send_probe(BootInstant now) {
    keep_alive_.on_probe_sent(now);
    Message message;
    auto& probe = *message.mutable_test_delay();
    probe.set_time(rt::unix_millis());
    probe.set_last_delay(static_cast<std::uint32_t>(rt::to_millis(keep_alive_.network_delay())));
    probe.set_target_bitrate(video_qos().lock()->total_kbps());
    context_.send(message);
}

}  // namespace

Task<> run_connection(std::int32_t id, ServerPtr server, vadro_common::Stream stream, Arrival arrival,
                      UnauthorizedID unauthorized) {
    // Listed first and unlisted last.
    bool listed = false;
    const rt::Defer unlist([&] {
        if (listed) live_connections().remove(id);
    });
    std::optional<Connection> connection;
    try {
        live_connections().add(id, arrival.control_permissions);
        listed = true;
        connection.emplace(id, std::move(server), std::move(stream), std::move(arrival), std::move(unauthorized));
    } catch (...) {
        LOG_UNFAILING(Warn, "#{} The connection fails before it opens: {}", id, rt::describe(std::current_exception()));
    }
    if (connection) co_await connection->run();
}

}  // namespace kelvoran::server
