#include "client/connect/punch_kit.h"

#include "client/connect/nat_probe.h"
#include "client/connect/rendezvous_choice.h"
#include "client/connect/udp_connect.h"
#include "vadro_common/addr_mangle.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;
using vadro_common::FramedSocket;

constexpr auto RESOLVE_LIMIT = 1s;

bool is_enabled(std::string_view key) {
    return option2bool(key, get_local_option(key));
}

bool turn_to(const FramedSocket& socket, const SocketAddr& peer) {
    if (peer.port == 0) return false;
    const auto connected = socket.connect(peer);
    LOG_IF_FAILED(connected);
    return connected.has_value();
}

}  // namespace

Task<Result<TransportCandidate>> Contenders::race() && {
    if (!preferred && others.empty()) co_return fail("No direct transport available");
    // A relay is held back for WebRTC alone. Among the others the first to come up wins.
    if (!preferred) co_return co_await rt::race(std::move(others));
    co_return co_await race_transports_prefer_webrtc<TransportCandidate>(
        std::move(preferred), std::move(others), relay_fallback_delay(), [](const auto& way) { return way.direct; });
}

Task<PunchKit> PunchKit::prepare(std::string rendezvous_server, const Interface& session) {
    PunchKit kit;
    kit.webrtc_ = WebRtcOffer::make(session.is_policy_relay());
    if (session.is_force_relay()) co_return kit;
    if (is_enabled(keys::ENABLE_UDP_PUNCH)) LOG_IF_FAILED(co_await kit.open_udp(std::move(rendezvous_server)));
    if (is_enabled(keys::ENABLE_IPV6_PUNCH)) {
        rendezvous::public_ipv6().test_ipv6();
        kit.ipv6_ = rendezvous::public_ipv6().get_ipv6_socket();
    }
    co_return kit;
}

Task<Result<>> PunchKit::open_udp(std::string rendezvous_server) {
    const auto server = CO_TRY(co_await rt::timeout(RESOLVE_LIMIT, vadro_common::resolve_target(rendezvous_server)));
    auto socket = CO_TRY(FramedSocket::bind(vadro_common::any_local_for(server)));
    udp_ = std::make_shared<FramedSocket>(std::move(socket));
    udp_port_probe_ = rt::Job<std::uint16_t>(test_udp_uat(udp_, server));
    co_return ok();
}

Task<> PunchKit::offer(vadro::PunchHoleRequest& request, Instant deadline) {
    if (udp_) {
        auto port = udp_port_probe_.take();
        if (!port) port = co_await rt::timeout_at(deadline, rt::next(udp_port_probe_));
        udp_port_probe_ = {};
        request.set_udp_port(port->value_or(0));
        if (request.udp_port() == 0) udp_.reset();
    }
    if (ipv6_) request.set_socket_addr_v6(ipv6_->socket_addr);
    if (webrtc_) request.set_webrtc_sdp_offer(webrtc_->endpoint());
}

void PunchKit::aim(std::optional<SocketAddr> udp_peer, ByteView socket_addr_v6) {
    if (udp_ && !(udp_peer && turn_to(*udp_, *udp_peer))) udp_.reset();
    if (ipv6_ && !turn_to(*ipv6_->socket, vadro_common::AddrMangle::decode(socket_addr_v6))) ipv6_.reset();
}

void PunchKit::enter(Contenders& contenders, Duration limit) {
    if (udp_) contenders.others.push_back(udp_nat_connect(udp_, "UDP", limit));
    if (ipv6_) contenders.others.push_back(udp_nat_connect(ipv6_->socket, "IPv6", limit));
    udp_.reset();
    ipv6_.reset();
}

}  // namespace kelvoran::client
