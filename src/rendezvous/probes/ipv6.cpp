#include "rendezvous/probes/ipv6.h"

#include "rendezvous/probes/route.h"
#include "rendezvous/probes/stun.h"
#include "rt/job.h"
#include "rt/text.h"
#include "vadro_common/addr_mangle.h"
#include "vadro_common/built_in.h"

namespace kelvoran::rendezvous {
namespace {

using vadro_common::FramedSocket;

constexpr auto TEST_SPACING = 60s;
constexpr auto STUN_LIMIT = 5000ms;
constexpr std::uint16_t ROUTE_PROBE_PORT = 53;

/// In 2000::/3.
bool is_global_unicast(const IpAddr& ip) {
    return ip.is_v6() && (ip.to_v6().to_bytes()[0] & 0xE0) == 0x20;
}

struct StunAnswer {
    std::string server;
    IpAddr ip;
};

Task<Result<StunAnswer>> ask(std::string server) {
    const auto mapped = CO_TRY(co_await stun_ipv6_test(server));
    co_return StunAnswer{.server = std::move(server), .ip = mapped.ip};
}

Result<Ipv6Socket> bind_to(const IpAddr& ip) {
    auto socket = std::make_shared<FramedSocket>(TRY(FramedSocket::bind({.ip = ip})));
    const SocketAddr local = TRY(socket->local_addr());
    return Ipv6Socket{.socket = std::move(socket), .socket_addr = vadro_common::AddrMangle::encode(local)};
}

PublicIpv6::Sources built_in_sources() {
    const auto servers = rt::split(vadro_common::built_in::STUN_SERVERS, ',');
    return {
        .route_probe = std::string(vadro_common::built_in::IPV6_ROUTE_PROBE),
        .stun_servers = {servers.begin(), servers.end()},
    };
}

}  // namespace

std::optional<rt::TaskHandle> PublicIpv6::test_ipv6(Instant now) {
    if (!claim_test(now)) return std::nullopt;
    ask_routing_table();
    return rt::spawn(ask_stun_servers());
}

bool PublicIpv6::claim_test(Instant now) {
    const auto last = last_test_at_.lock();
    if (*last && now - **last < TEST_SPACING) return false;
    *last = now;
    return true;
}

void PublicIpv6::ask_routing_table() {
    const auto probe = rt::parse_ip(sources_.route_probe);
    if (!probe) return;
    const auto local = local_ip_towards({.ip = *probe, .port = ROUTE_PROBE_PORT});
    if (!local) {
        const auto level = no_route_.level();
        LOG_AT(level, "Failed to bind IPv6 socket: {}", local.error());
    } else if (is_global_unicast(*local)) {
        address_.replace(*local);
        LOG_DEBUG("Found public IPv6 address locally: {}", local->to_string());
    }
}

Task<> PublicIpv6::ask_stun_servers() {
    std::vector<Task<Result<StunAnswer>>> questions;
    for (const auto& server : sources_.stun_servers) questions.push_back(ask(server));
    const auto answer = co_await rt::timeout(STUN_LIMIT, rt::race(std::move(questions)));
    if (answer) {
        address_.replace(answer->ip);
        LOG_DEBUG("Found public IPv6 address via STUN server {}: {}", answer->server, answer->ip.to_string());
    } else if (answer.error().is_elapsed()) {
        LOG_WARN("No STUN server answered for IPv6 within {}ms", STUN_LIMIT.count());
    } else {
        const auto level = no_stun_answer_.level();
        LOG_AT(level, "Failed to get public IPv6 address: {}", answer.error());
    }
}

std::optional<Ipv6Socket> PublicIpv6::get_ipv6_socket() const {
    const auto ip = address();
    if (!ip) return std::nullopt;
    auto bound = bind_to(*ip);
    if (bound) return std::move(*bound);
    LOG_WARN("Failed to create UDP socket for IPv6: {}", bound.error());
    return std::nullopt;
}

PublicIpv6& public_ipv6() {
    static auto* instance = new PublicIpv6(built_in_sources());
    return *instance;
}

}  // namespace kelvoran::rendezvous
