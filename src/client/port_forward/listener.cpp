#include "client/port_forward/listener.h"

#include "client/port_forward/tunnel_login.h"
#include "common/throttled_interval.h"
#include "transport/tunnel/mux.h"
#include "transport/tunnel/splice.h"
#include "vadro_common/net/tcp.h"
#include "vadro_common/wire.h"

namespace kelvoran::client::port_forward {
namespace {

using vadro_common::Stream;

/// A living host probes the delay every second.
constexpr auto SILENCE_LIMIT = 30s;
/// After a failure to accept, which would most likely repeat at once.
constexpr auto ACCEPT_PAUSE = 100ms;

Task<> carry_one(Tunnel tunnel, Stream socket) {
    const Error reason = co_await tunnel::splice(tunnel.host.link->stream(), socket);
    LOG_DEBUG("Forwarded connection closed: {}", reason);
}

/// The loop of a multiplexed tunnel.
class SharedTunnel {
public:
    SharedTunnel(PeerLink& link, vadro::PortForward target) : link_(link), target_(std::move(target)) {}

    Task<Error> run(rt::Receiver<Stream>& sockets) {
        link_.stream().set_max_packet_length(tunnel::MAX_PACKET_LENGTH);
        ThrottledInterval seconds(1s);
        while (!ending_) {
            co_await rt::select(
                rt::on(link_, [this](vadro_common::Received packet) { on_packet(packet); }),
                rt::on(sockets, [this](std::optional<Stream> socket) { on_socket(std::move(socket)); }),
                rt::on(*this, [this](tunnel::Frame frame) { link_.send(tunnel::message_of(std::move(frame))); }),
                rt::on(seconds, [this](Instant now) {
                    if (link_.silence(now) >= SILENCE_LIMIT || link_.is_stalled(now)) ending_.emplace("Timeout");
                }));
        }
        co_return *ending_;
    }

    /// As a source it gives the channels' frames, as fast as the link takes them.
    std::optional<tunnel::Frame> take() { return link_.is_congested() ? std::nullopt : mux_.outgoing().try_recv(); }
    void watch(const rt::Waker& waker) {
        if (!link_.is_congested()) mux_.outgoing().watch(waker);
    }

private:
    void on_socket(std::optional<Stream> socket) {
        if (socket) return mux_.open(std::move(*socket), target_.host(), target_.port());
        ending_.emplace("The port is no longer forwarded");
    }

    void on_packet(const vadro_common::Received& packet) {
        if (!packet || !*packet) {
            ending_ = packet ? Error("Reset by the peer") : packet.error();
            return;
        }
        auto message = vadro_common::parse_from_bytes<vadro::Message>(**packet).value_or(vadro::Message());
        if (message.has_port_forward_channel()) {
            auto answer = mux_.on_frame(*message.mutable_port_forward_channel());
            if (answer) link_.send(tunnel::message_of(std::move(*answer)));
        } else if (message.has_test_delay() && !message.test_delay().from_client()) {
            link_.answer_probe(message);
        } else if (message.misc().has_close_reason()) {
            ending_.emplace(message.misc().close_reason());
        }
    }

    PeerLink& link_;
    const vadro::PortForward target_;
    tunnel::PortForwardMux mux_;
    std::optional<Error> ending_;
};

Task<> carry_many(Tunnel tunnel, vadro::PortForward target, rt::Receiver<Stream> sockets) {
    SharedTunnel shared(*tunnel.host.link, std::move(target));
    const Error reason = co_await shared.run(sockets);
    sockets.close();
    LOG_INFO("Port forward tunnel closed: {}", reason);
}

class Listener {
public:
    Listener(std::shared_ptr<Session> session, vadro::PortForward target, rt::Receiver<Data>& commands)
        : session_(std::move(session)), target_(std::move(target)), commands_(commands) {}

    Task<> run(vadro_common::TcpListener port) {
        while (true) {
            co_await rt::select(
                rt::on(port, [this](Result<vadro_common::Accepted> accepted) { return serve(std::move(accepted)); }),
                // An answer that comes while nothing is asked was meant for another port.
                rt::on(commands_, [] {}).when(!commands_.is_finished()), rt::on(tunnels_, [] {}));
        }
    }

private:
    // One login at a time, so that the user is asked for one password and not for one per connection.
    Task<> serve(Result<vadro_common::Accepted> accepted) {
        if (!accepted) {
            LOG_WARN("Failed to accept a connection to forward: {}", accepted.error());
            co_return co_await rt::sleep(ACCEPT_PAUSE);
        }
        Stream& socket = accepted->stream;
        if (shared_tunnel_.try_send(socket) == rt::SendStatus::Sent) co_return;

        auto tunnel = co_await open_tunnel(session_, target_, commands_);
        if (!tunnel) co_return;
        if (!tunnel->multiplexed) co_return tunnels_.add(carry_one(std::move(*tunnel), std::move(socket)));

        auto [sender, sockets] = rt::unbounded_channel<Stream>();
        shared_tunnel_ = std::move(sender);
        shared_tunnel_.send(std::move(socket));
        tunnels_.add(carry_many(std::move(*tunnel), target_, std::move(sockets)));
    }

    const std::shared_ptr<Session> session_;
    const vadro::PortForward target_;
    rt::Receiver<Data>& commands_;
    /// Closed while there is no multiplexed tunnel.
    rt::Sender<Stream> shared_tunnel_;
    rt::JobSet<> tunnels_;
};

}  // namespace

Task<Result<>> listen(std::shared_ptr<Session> session, int local_port, vadro::PortForward target,
                      rt::Receiver<Data>& commands) {
    if (!std::in_range<std::uint16_t>(local_port)) co_return fail("invalid port value");
    const SocketAddr address{.ip = asio::ip::address_v4::loopback(), .port = static_cast<std::uint16_t>(local_port)};
    auto port = CO_TRY(vadro_common::new_listener(address, vadro_common::Reuse::No));
    LOG_INFO("listening on port {}", port.local_addr());

    Listener listener(std::move(session), std::move(target), commands);
    co_await listener.run(std::move(port));
    co_return ok();
}

}  // namespace kelvoran::client::port_forward
