#include "rtc/transport/ice_servers.h"

#include <algorithm>

#include "rt/blocking.h"
#include "rt/job.h"
#include "rt/text.h"

namespace rtc {
namespace {

constexpr uint16_t DEFAULT_PORT = 3478;

struct Lookup {
    const IceServer* server;
    bool is_turn;
    rt::Job<Result<SocketAddr>> address;
};

/// Prefers IPv4, since that is where there are NATs to get through.
Result<SocketAddr> resolve_blocking(const std::string& host, uint16_t port) {
    asio::ip::udp::resolver resolver(rt::make_strand());
    boost::system::error_code error;
    const auto found = resolver.resolve(host, std::to_string(port), error);
    if (error || found.empty()) return fail("failed to resolve ICE server {}", host);
    const auto ipv4 = std::ranges::find_if(found, [](const auto& entry) { return entry.endpoint().address().is_v4(); });
    return SocketAddr::of((ipv4 != found.end() ? ipv4 : found.begin())->endpoint());
}

Task<Result<SocketAddr>> resolve(std::string authority) {
    std::string_view host = authority;
    std::optional<uint16_t> port = DEFAULT_PORT;
    if (const auto pair = rt::rsplit_once(host, ":"); pair && !host.ends_with(']')) {
        host = pair->first;
        port = rt::parse<uint16_t>(pair->second);
    }
    if (!port) co_return fail("an ICE server has an invalid port");
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);

    if (const auto ip = rt::parse_ip(host)) co_return SocketAddr{*ip, *port};
    co_return co_await rt::blocking_abandonable(
        [name = std::string(host), port] { return resolve_blocking(name, *port); });
}

std::vector<Lookup> start_lookups(const IceConfig& config) {
    std::vector<Lookup> lookups;
    for (const IceServer& server : config.servers) {
        for (const std::string& url : server.urls) {
            const IceUrlUse use = ice_url_use(url);
            const std::string_view authority = rt::split_once(url, ":").value_or(rt::TextPair{}).second;
            if (use == IceUrlUse::None) {
                LOG_WARN("Ignoring ICE server {}: only stun: and turn: are supported", url);
            } else if (use == IceUrlUse::Turn || !config.relay_only) {
                lookups.push_back({&server, use == IceUrlUse::Turn, rt::Job(resolve(std::string(authority)))});
            }
        }
    }
    return lookups;
}

}  // namespace

IceUrlUse ice_url_use(std::string_view url) {
    const std::string_view scheme = rt::split_once(url, ":").value_or(rt::TextPair{}).first;
    if (scheme == "stun") return IceUrlUse::Stun;
    if (scheme == "turn") return IceUrlUse::Turn;
    return IceUrlUse::None;
}

Task<ResolvedServers> resolve_servers(IceConfig config) {
    const Instant deadline = Clock::now() + config.resolve_limit;
    ResolvedServers resolved;
    for (Lookup& lookup : start_lookups(config)) {
        if (!lookup.is_turn && resolved.stun) continue;
        auto address = lookup.address.take();
        if (!address) address = co_await rt::timeout_at(deadline, rt::next(lookup.address));

        if (!*address) {
            LOG_DEBUG("Leaving out an ICE server: {}", address->error());
        } else if (lookup.is_turn) {
            resolved.turns.push_back({**address, lookup.server->username, lookup.server->credential});
        } else {
            resolved.stun = **address;
        }
    }
    co_return resolved;
}

}  // namespace rtc
