#include "client/connect/rendezvous_choice.h"

#include <cmath>

#include "ipc/requests.h"
#include "rt/text.h"
#include "vadro_common/built_in.h"
#include "vadro_common/net/address.h"

namespace kelvoran::client {
namespace {

using namespace vadro_common::config;

constexpr auto DEFAULT_FALLBACK_DELAY = 2500ms;
/// As good as for ever, and still safe to add to a clock reading.
constexpr std::chrono::milliseconds LONGEST_FALLBACK_DELAY = std::chrono::years(100);

std::string with_port(std::string_view server) {
    return vadro_common::check_port(server, RENDEZVOUS_PORT);
}

/// The preferred server, followed by all that are configured.
Task<std::vector<std::string>> known_servers() {
    if (const auto answer = co_await ipc::get_config("rendezvous_server")) {
        const auto servers = rt::split(*answer, ',');
        co_return std::vector<std::string>(servers.begin(), servers.end());
    }
    auto servers = Config::get_rendezvous_servers();
    servers.insert(servers.begin(), Config::get_rendezvous_server());
    co_return servers;
}

}  // namespace

Task<RendezvousChoice> choose_rendezvous(ConnectRequest request, std::optional<AltServer> alt_server) {
    RendezvousChoice choice{.request = std::move(request)};
    if (alt_server) {
        choice.request.peer = alt_server->real_id;
        choice.request.key = alt_server->key;
        choice.request.token.clear();
    }
    if (alt_server && !alt_server->server.empty()) {
        const bool is_public = alt_server->server == PUBLIC_SERVER;
        choice.server = with_port(is_public ? vadro_common::built_in::RENDEZVOUS_SERVER : alt_server->server);
        co_return choice;
    }

    const auto servers = co_await known_servers();
    choice.server = servers.front();
    std::transform(servers.begin() + 1, servers.end(), std::back_inserter(choice.other_servers), with_port);
    choice.contained = std::erase(choice.other_servers, choice.server) > 0;
    if (!choice.contained && !choice.other_servers.empty()) {
        choice.server = std::move(choice.other_servers.back());
        choice.other_servers.pop_back();
    }
    co_return choice;
}

bool tcp_punch_allowed() {
    const auto enabled = [](std::string_view key) { return get_local_option(key) != "N"; };
    return enabled(keys::ENABLE_TCP_PUNCH) ||
           !(enabled(keys::ENABLE_UDP_PUNCH) || enabled(keys::ENABLE_IPV6_PUNCH) || enabled(keys::ENABLE_WEBRTC));
}

std::chrono::milliseconds relay_fallback_delay() {
    const auto seconds = rt::parse<double>(rt::trim(LocalConfig::get_option(keys::RELAY_FALLBACK_DELAY)));
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return DEFAULT_FALLBACK_DELAY;
    return std::chrono::milliseconds(std::llround(std::min<double>(*seconds * 1000, LONGEST_FALLBACK_DELAY.count())));
}

}  // namespace kelvoran::client
