#include "client/connect/negotiation.h"

#include "client/connect/handshake.h"
#include "client/connect/introduction.h"
#include "client/connect/relay.h"
#include "vadro_common/addr_mangle.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;

constexpr Duration SHORTEST_CONNECT_TIMEOUT = 1s;

Task<Result<TransportCandidate>> dial_tcp(SocketAddr peer, SocketAddr local, Duration limit) {
    auto stream = CO_TRY(co_await vadro_common::connect_tcp_local(peer, local, limit));
    co_return TransportCandidate{.stream = std::move(stream), .direct = true, .transport = "TCP"};
}

/// Acts on a rendezvous server's answer.
class Approach {
public:
    explicit Approach(Introduction introduction) : run_(std::move(introduction)) {}

    Task<Result<ConnectOutcome>> run() {
        const vadro::RendezvousMessage& answer = run_.answer;
        const bool punched = answer.has_punch_hole_response();
        auto connection =
            CO_TRY(co_await (punched ? connect(answer.punch_hole_response()) : join_relay(answer.relay_response())));
        co_return ConnectOutcome{
            .connection = std::move(connection),
            .feedback = punched ? answer.punch_hole_response().feedback() : answer.relay_response().feedback(),
            .rendezvous_server = run_.rendezvous_server,
            .token = run_.request.token,
            .count_direct_failure = punched,
        };
    }

private:
    /// The host waits for a direct connection. If none comes about, it is for us to ask for a relay.
    Task<Result<Connection>> connect(const vadro::PunchHoleResponse& response) {
        voucher_ = response.pk();
        relay_server_ = response.relay_server();
        auto winner = co_await race_direct_ways(response);
        if (!winner || (run_.session->is_force_relay() && !winner->stream.is_webrtc())) {
            LOG_IF_FAILED(std::move(winner));
            if (relay_server_.empty()) co_return fail("Failed to make direct connection to remote desktop");
            winner = co_await request_relay();
        }
        if (!winner) {
            run_.session->update_direct(false);
            co_return fail("Failed to connect via relay server: {}", winner.error());
        }
        LOG_INFO("{}ms used to establish {} connection with {} punch", elapsed_ms(), winner->transport,
                 run_.punch_label);

        auto sealed = co_await seal_or_fall_back(std::move(*winner));
        if (!sealed) run_.session->update_direct(sealing_direct_);
        co_return sealed;
    }

    Task<Result<TransportCandidate>> race_direct_ways(const vadro::PunchHoleResponse& response) {
        const SocketAddr peer = vadro_common::AddrMangle::decode(response.socket_addr());
        LOG_INFO("{} Hole Punched {} = {}", run_.punch_label, run_.request.peer, peer);
        LOG_INFO("{} ms used to {} punch hole, relay_server: {}, {}", rt::to_millis(run_.punch_time), run_.punch_label,
                 relay_server_,
                 response.is_local() ? "is_local: true" : "nat_type: " + vadro::NatType_Name(response.nat_type()));
        run_.kit.aim(response.is_udp() ? std::optional(peer) : std::nullopt, response.socket_addr_v6());

        const Duration limit = (co_await weigh_odds(response)).connect_timeout();
        LOG_INFO("peer address: {}, timeout: {}", peer, rt::to_millis(limit));
        auto webrtc =
            webrtc_leg(response.webrtc_sdp_answer(), "answer", std::max<Duration>(limit, relay_fallback_delay()));
        Contenders contenders;
        if (Config::get_bool_option(keys::ALLOW_DIRECT)) {
            if (webrtc) contenders.preferred.emplace(std::move(*webrtc));
            if (run_.tcp_punch) contenders.others.push_back(dial_tcp(peer, run_.local_addr, limit));
            run_.kit.enter(contenders, limit);
        }
        co_return co_await std::move(contenders).race();
    }

    /// Uses up the link to the server: it carries the leg's candidates, or is closed.
    std::optional<RaceLeg<TransportCandidate>> webrtc_leg(std::string_view answer, std::string_view what,
                                                          Duration limit) {
        auto link = std::exchange(run_.link, std::nullopt);
        auto offer = std::exchange(run_.kit.webrtc(), std::nullopt);
        if (!offer || answer.empty()) return std::nullopt;
        if (const auto accepted = offer->accept_answer(answer); !accepted) {
            LOG_WARN("failed to set WebRTC {}: {}", what, accepted.error());
            return std::nullopt;
        }
        return std::move(*offer).into_leg(std::move(*link), run_.request.peer, limit);
    }

    Task<DirectOdds> weigh_odds(const vadro::PunchHoleResponse& response) {
        // Our own test may have ended since we asked.
        if (run_.nat_type == vadro::UNKNOWN_NAT && response.nat_type() == vadro::ASYMMETRIC) {
            run_.nat_type = co_await own_nat_type();
        }
        const bool failed_before = run_.session->login_config()->config.direct_failures > 0;
        co_return DirectOdds{
            .is_local = response.is_local(),
            .own_nat = run_.nat_type,
            .peer_nat = response.nat_type(),
            .has_relay = !relay_server_.empty(),
            .failed_before = failed_before,
            .punch_time = run_.punch_time,
        };
    }

    /// The host has gone to a relay by itself. IPv6 and WebRTC need no hole in its NAT, and may still be quicker.
    Task<Result<Connection>> join_relay(const vadro::RelayResponse& response) {
        LOG_INFO("relay requested from peer, time used: {}ms, relay_server: {}", rt::to_millis(run_.punch_time),
                 response.relay_server());
        voucher_ = response.pk();
        relay_server_ = response.relay_server();
        run_.kit.aim(std::nullopt, response.socket_addr_v6());

        Contenders contenders;
        if (auto webrtc = webrtc_leg(response.webrtc_sdp_answer(), "relay answer", CONNECT_TIMEOUT)) {
            // Through TURN it is one relay among others, and not worth waiting for.
            if (run_.session->is_policy_relay()) {
                contenders.others.push_back(std::move(*webrtc));
            } else {
                contenders.preferred.emplace(std::move(*webrtc));
            }
        }
        run_.kit.enter(contenders, CONNECT_TIMEOUT);
        contenders.others.push_back(Client::create_relay(
            run_.request,
            {.relay = RelayTarget::parse(relay_server_), .uuid = response.uuid(), .ipv4 = run_.local_addr.is_ipv4()}));
        auto winner = CO_TRY(co_await std::move(contenders).race());
        LOG_INFO("{}ms used to establish {} connection", elapsed_ms(), winner.transport);

        auto connection = CO_TRY(co_await seal_or_fall_back(std::move(winner)));
        if (connection.transport == "Relay" && use_ws()) connection.transport = "WebSocket";
        co_return connection;
    }

    Task<Result<TransportCandidate>> request_relay() const {
        return Client::request_relay(run_.request, {.rendezvous_server = run_.rendezvous_server,
                                                    .relay_server = relay_server_,
                                                    .switch_code = run_.session->get_switch_code(),
                                                    .secure = !voucher_.empty()});
    }

    Task<Result<Connection>> seal(TransportCandidate way) {
        sealing_direct_ = way.direct;
        way.peer_pk =
            CO_TRY(co_await Client::secure_connection(run_.request.peer, voucher_, run_.request.key, way.stream));
        co_return way;
    }

    /// WebRTC refuses a host that the other transports would put to the user, so a relay gets a second try.
    Task<Result<Connection>> seal_or_fall_back(TransportCandidate winner) {
        const bool may_fall_back = winner.stream.is_webrtc() && !relay_server_.empty();
        auto sealed = co_await seal(std::move(winner));
        if (sealed || !may_fall_back) co_return sealed;

        LOG_WARN("WebRTC secure handshake failed ({}), falling back to relay", sealed.error());
        auto relayed = co_await request_relay();
        if (!relayed) {
            co_return fail("WebRTC secure failed ({}); relay fallback also failed: {}", sealed.error(),
                           relayed.error());
        }
        co_return co_await seal(std::move(*relayed));
    }

    std::int64_t elapsed_ms() const { return rt::to_millis(Clock::now() - started_); }

    Introduction run_;
    const Instant started_ = Clock::now();
    /// The host's id and key, signed by the server.
    Bytes voucher_;
    std::string relay_server_;
    /// Whether the last way on which the handshake was tried was direct.
    bool sealing_direct_ = false;
};

Task<Result<ConnectOutcome>> negotiate(RendezvousChoice choice, std::shared_ptr<Interface> session, PunchKit kit) {
    auto introduction = CO_TRY(co_await ask_for_introduction(std::move(choice), std::move(session), std::move(kit)));
    Approach approach(std::move(introduction));
    co_return co_await approach.run();
}

}  // namespace

Duration DirectOdds::connect_timeout() const {
    if (is_local || peer_nat == vadro::SYMMETRIC) return SHORTEST_CONNECT_TIMEOUT;
    if (!has_relay) return CONNECT_TIMEOUT;
    const bool both_punchable = peer_nat == vadro::ASYMMETRIC && own_nat == vadro::ASYMMETRIC;
    if (both_punchable && !failed_before) return CONNECT_TIMEOUT;
    if (peer_nat == vadro::ASYMMETRIC && own_nat == vadro::SYMMETRIC) return SHORTEST_CONNECT_TIMEOUT;
    return std::max(punch_time * (both_punchable || !failed_before ? 6 : 3), SHORTEST_CONNECT_TIMEOUT);
}

Task<Result<ConnectOutcome>> reach_peer(RendezvousChoice choice, std::shared_ptr<Interface> session) {
    PunchKit kit = co_await PunchKit::prepare(choice.server, *session);
    const bool also_try_tcp = kit.displaces_tcp() && !session->is_force_relay() && tcp_punch_allowed();
    const bool offers_webrtc = kit.webrtc().has_value();
    auto full = negotiate(choice, session, std::move(kit));
    if (!also_try_tcp) co_return co_await std::move(full);

    // A host punches one way for each request, so TCP needs a request of its own.
    std::vector<RaceLeg<ConnectOutcome>> variants;
    variants.push_back(negotiate(choice, session, {}));
    if (offers_webrtc) {
        const auto is_direct = [](const ConnectOutcome& outcome) { return outcome.connection.direct; };
        co_return co_await race_transports_prefer_webrtc<ConnectOutcome>(std::move(full), std::move(variants),
                                                                         relay_fallback_delay(), is_direct);
    }
    variants.push_back(std::move(full));
    co_return co_await rt::race(std::move(variants));
}

}  // namespace kelvoran::client
