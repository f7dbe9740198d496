#include "client/port_forward/tunnel_login.h"

#include "client/login/password_login.h"
#include "common/packet_limits.h"
#include "rt/blocking.h"
#include "rt/timer.h"
#include "vadro_common/wire.h"

namespace kelvoran::client::port_forward {
namespace {

using vadro::Message;

constexpr auto SILENCE_LIMIT = 30s;

/// Reads nothing beyond the host's consent, as what follows that may not be framed.
class TunnelLogin {
public:
    TunnelLogin(Session& session, HostLink& host, vadro::PortForward target)
        : session_(session), link_(*host.link), login_(session, std::move(host.trusted), std::move(target)) {}

    Task<std::optional<vadro::PeerInfo>> run(rt::Receiver<Data>& commands) {
        auto seconds = rt::Interval::delayed(1s);
        while (!failed_ && !host_) {
            co_await rt::select(
                rt::on(link_, [this](vadro_common::Received packet) { return on_packet(std::move(packet)); }),
                rt::on(commands, [this](std::optional<Data> command) { return on_command(std::move(command)); }),
                rt::on(seconds, [this] {
                    if (link_.silence(Clock::now()) >= SILENCE_LIMIT) lose_connection(Error("Timeout"));
                }));
        }
        co_return host_;
    }

private:
    Task<> on_packet(vadro_common::Received packet) {
        if (!packet || !*packet) co_return lose_connection(packet ? Error("Reset by the peer") : packet.error());
        session_.update_received(true);
        const auto message = vadro_common::parse_from_bytes<Message>(**packet).value_or(Message());
        if (message.has_hash()) {
            failed_ = !co_await login_.handle_hash(session_.password(), message.hash(), link_.stream());
        } else if (message.has_login_response()) {
            co_await on_response(message.login_response());
        } else if (message.has_test_delay() && !message.test_delay().from_client()) {
            link_.answer_probe(message);
        } else if (message.misc().has_close_reason()) {
            lose_connection(Error(message.misc().close_reason()));
        }
    }

    Task<> on_response(const vadro::LoginResponse& response) {
        co_await login_.handle_response(response);
        if (response.has_error()) failed_ = !login_.handle_login_error(response.error());
        if (!response.has_peer_info()) co_return;
        link_.stream().set_max_packet_length(LOGGED_IN_PACKET_LIMIT);
        co_await rt::blocking([&] { session_.handle_peer_info(response.peer_info()); });
        host_ = response.peer_info();
    }

    Task<> on_command(std::optional<Data> command) {
        if (!command) {
            failed_ = true;
        } else if (auto* typed = std::get_if<data::Login>(&*command)) {
            co_await login_.handle_login_from_ui(std::move(typed->password), typed->remember, link_.stream());
        } else if (auto* send = std::get_if<data::SendMessage>(&*command); send && send->message.has_auth_2fa()) {
            login_.prepare_auth_2fa(*send->message.mutable_auth_2fa());
            link_.send(send->message);
        }
    }

    void lose_connection(const Error& error) {
        session_.on_establish_connection_error(error);
        failed_ = true;
    }

    Session& session_;
    PeerLink& link_;
    PasswordLogin login_;
    std::optional<vadro::PeerInfo> host_;
    bool failed_ = false;
};

}  // namespace

Task<std::optional<Tunnel>> open_tunnel(std::shared_ptr<Session> session, vadro::PortForward target,
                                        rt::Receiver<Data>& commands) {
    auto outcome = co_await connect_to_host(session);
    if (!outcome) co_return std::nullopt;
    auto host = co_await accept_link(*session, std::move(*outcome), commands);
    if (!host) co_return std::nullopt;

    TunnelLogin login(*session, *host, target);
    const auto info = co_await login.run(commands);
    if (!info) co_return std::nullopt;
    co_return Tunnel{.host = std::move(*host),
                     .multiplexed = target.multiplex() && info->features().port_forward_mux()};
}

}  // namespace kelvoran::client::port_forward
