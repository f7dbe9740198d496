#include "vadro_common/net/socket_client.h"

#include "vadro_common/config/config.h"
#include "vadro_common/net/proxy/proxy.h"
#include "vadro_common/net/websocket/connect.h"
#include "vadro_common/webrtc/signalling.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace vadro_common {
namespace {

using config::Config;

Task<Result<Stream>> connect_through(config::Socks5Server setting, std::string target, std::optional<SocketAddr> local,
                                     Duration limit) {
    auto scheme = CO_TRY(ProxyScheme::from_setting(setting));
    const Proxy proxy(std::move(scheme), limit);
    auto tunnel = CO_TRY(co_await proxy.connect(std::move(target), local));
    co_return std::move(tunnel).into_stream();
}

Task<Result<UdpRoute>> direct_route(std::string server) {
    const auto address = CO_TRY(co_await resolve_target(std::move(server)));
    auto socket = CO_TRY(FramedSocket::bind(any_local_for(address)));
    co_return UdpRoute{.socket = std::move(socket), .server = address};
}

Result<Stream> connect_webrtc(std::string_view endpoint, Duration limit) {
    return TRY(webrtc::WebRTCStream::create(endpoint, limit, false)).into_stream();
}

}  // namespace

Task<Result<Stream>> connect_tcp(std::string target, Duration limit) {
    if (target.starts_with(webrtc::ENDPOINT_PREFIX)) co_return connect_webrtc(target, limit);
    if (auto url = check_ws(target); is_ws_endpoint(url)) co_return co_await connect_websocket(std::move(url), limit);
    co_return co_await connect_tcp_local(std::move(target), std::nullopt, limit);
}

Task<Result<Stream>> connect_tcp_local(std::string target, std::optional<SocketAddr> local, Duration limit) {
    if (const auto proxy = Config::get_socks()) co_return co_await connect_through(*proxy, target, local, limit);
    auto remote = CO_TRY(parse_target(target));
    co_return co_await connect_direct(std::move(remote), local, limit);
}

Task<Result<Stream>> connect_tcp_local(SocketAddr target, std::optional<SocketAddr> local, Duration limit) {
    if (const auto proxy = Config::get_socks()) {
        co_return co_await connect_through(*proxy, target.to_string(), local, limit);
    }
    if (local && local->is_ipv6() && target.is_ipv4()) {
        target = CO_TRY(co_await rt::timeout(limit, query_wildcard_dns(target)));
    }
    co_return co_await connect_direct(target, local, limit);
}

Task<Result<UdpRoute>> new_udp_for(std::string server, Duration limit) {
    const auto setting = Config::get_socks();
    if (!setting) co_return co_await rt::timeout(limit, direct_route(std::move(server)));

    auto address = CO_TRY(parse_target(server));
    auto scheme = CO_TRY(ProxyScheme::from_setting(*setting));
    const Proxy proxy(std::move(scheme), limit);
    auto socket = CO_TRY(co_await proxy.associate_udp());
    co_return UdpRoute{.socket = std::move(socket), .server = std::move(address)};
}

Task<Result<std::optional<UdpRoute>>> rebind_udp_for(std::string server) {
    if (Config::get_socks()) co_return std::nullopt;
    auto route = CO_TRY(co_await direct_route(std::move(server)));
    co_return std::optional(std::move(route));
}

}  // namespace vadro_common
