#include "vadro_common/net/websocket/check_ws.h"

#include "rt/text.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/keys.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/address.h"

namespace vadro_common {
namespace {

using config::Config;
namespace keys = config::keys;

/// A server listens for WebSocket this far above its own port.
constexpr std::int64_t WS_PORT_OFFSET = 2;

int rendezvous_port() {
    const auto server = split_host_port(Config::get_rendezvous_server());
    return server ? server->port : config::RENDEZVOUS_PORT;
}

bool is_host_of_option(std::string_view host, std::string_view key) {
    const auto value = Config::get_option(key);
    const auto split = split_host_port(value);
    return rt::equals_ignore_case(host, split ? split->host : value);
}

/// The configured port is that of the user's own web server, so it goes with the user's own servers only.
std::string port_suffix_for(std::string_view host) {
    const auto text = Config::get_option(keys::WEBSOCKET_PORT);
    if (text.empty()) return {};
    if (!is_host_of_option(host, keys::CUSTOM_RENDEZVOUS_SERVER) && !is_host_of_option(host, keys::RELAY_SERVER)) {
        return {};
    }
    if (const auto port = rt::parse<std::uint16_t>(text).value_or(0); port != 0) return fmt::format(":{}", port);
    LOG_THROTTLED(WARN, 60s, "Ignoring invalid {}: {}", keys::WEBSOCKET_PORT, text);
    return {};
}

}  // namespace

bool is_ws_endpoint(std::string_view target) {
    return target.starts_with("ws://") || target.starts_with("wss://");
}

std::string check_ws(std::string_view target) {
    if (!Config::get_bool_option(keys::ALLOW_WEBSOCKET) || is_ws_endpoint(target)) return std::string(target);
    const auto server = split_host_port(target);
    if (!server) return std::string(target);

    // The port below the rendezvous port, which the NAT test uses, belongs to the same server.
    const int id_port = rendezvous_port();
    const bool is_rendezvous = server->port == id_port || server->port == id_port - 1;
    if (is_ipv4_str(target) || is_ipv6_str(target)) {
        return fmt::format("ws://{}:{}", server->host, (is_rendezvous ? id_port : server->port) + WS_PORT_OFFSET);
    }
    const bool secure = Config::get_option(keys::API_SERVER).starts_with("https");
    return fmt::format("{}://{}{}/ws/{}", secure ? "wss" : "ws", server->host, port_suffix_for(server->host),
                       is_rendezvous ? "id" : "relay");
}

}  // namespace vadro_common
