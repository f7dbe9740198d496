#include "vadro_common/net/proxy/proxy.h"

#include "rt/text.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/proxy/http_connect.h"
#include "vadro_common/net/proxy/proxy_error.h"
#include "vadro_common/net/proxy/socks5.h"
#include "vadro_common/net/tls/server_name.h"
#include "vadro_common/net/tls/tls_pipe.h"
#include "vadro_common/net/url.h"

namespace vadro_common {
namespace {

using enum ProxyError;
using Kind = ProxyScheme::Kind;

constexpr std::uint16_t SOCKS5_PORT = 1080;

std::string without_credentials(std::string_view url) {
    const auto pieces = rt::rsplit_once(url, "@");
    return pieces ? fmt::format("***@{}", pieces->second) : std::string(url);
}

Result<Kind> kind_of(std::string_view scheme) {
    if (scheme == "http") return Kind::Http;
    if (scheme == "https") return Kind::Https;
    if (scheme == "socks5") return Kind::Socks5;
    return proxy_failure(UrlBadScheme, scheme);
}

/// The target can come from a server or a peer, and is written into the request to the proxy.
Result<TargetAddr> checked_target(std::string_view text) {
    if (has_space_or_control(text)) return proxy_failure(TargetParseError, "invalid character in the host");
    return or_proxy_error(TargetParseError, parse_target(text));
}

/// A proxy may name its relay, or leave the address open to mean its own.
Task<Result<SocketAddr>> relay_address(TargetAddr announced, SocketAddr proxy) {
    auto relay = CO_TRY(co_await resolve_target(to_string(announced)));
    if (relay.ip.is_unspecified()) relay.ip = proxy.ip;
    co_return relay;
}

}  // namespace

Result<ProxyScheme> ProxyScheme::parse(std::string_view text) {
    const auto complete = Url::has_scheme(text) ? std::string(text) : fmt::format("socks5://{}", rt::trim(text));
    const auto url = TRY(or_proxy_error(UrlParseScheme, Url::parse(complete)));
    if (url.host.empty()) return proxy_failure(UrlBadScheme, without_credentials(complete));
    ProxyScheme scheme{.kind = TRY(kind_of(url.scheme)), .host = url.host, .port = url.port_or(SOCKS5_PORT)};
    if (url.password) scheme.auth = ProxyAuth{.username = url.username, .password = *url.password};
    return scheme;
}

Result<ProxyScheme> ProxyScheme::from_setting(const config::Socks5Server& setting) {
    auto scheme = TRY(parse(setting.proxy));
    if (!setting.username.empty() && !setting.password.empty()) {
        scheme.auth = ProxyAuth{.username = setting.username, .password = setting.password};
    }
    return scheme;
}

Task<Result<Connected>> Proxy::connect(std::string target, std::optional<SocketAddr> local) const {
    LOG_TRACE("Connect to proxy server");
    const auto proxy = CO_TRY(co_await rt::timeout(limit_, proxy_addrs()));
    const auto destination = CO_TRY(checked_target(target));
    if (scheme_.kind == Kind::Https) co_return co_await https_connect(proxy, local, destination);

    auto link = CO_TRY(co_await new_stream(proxy, local));
    if (scheme_.kind == Kind::Http) {
        LOG_TRACE("Connect to remote http proxy server: {}", proxy);
        CO_TRY(co_await rt::timeout(limit_, http_connect(*link.pipe, destination, scheme_.auth)));
    } else {
        LOG_TRACE("Connect to remote socket5 proxy server: {}", proxy);
        auto request = socks5::request(*link.pipe, socks5::Command::Connect, destination, scheme_.auth);
        CO_TRY(co_await rt::timeout(limit_, std::move(request)));
    }
    co_return link;
}

Task<Result<FramedSocket>> Proxy::associate_udp() const {
    if (scheme_.kind != Kind::Socks5) co_return fail("Only a SOCKS5 proxy can relay UDP");
    const auto proxy = CO_TRY(co_await rt::timeout(limit_, proxy_addrs()));
    auto link = CO_TRY(co_await new_stream(proxy, std::nullopt));

    // Behind a NAT we can't know where our datagrams will seem to come from, so we leave that open.
    auto request = socks5::request(*link.pipe, socks5::Command::UdpAssociate, any_local_for(proxy), scheme_.auth);
    const auto announced = CO_TRY(co_await rt::timeout(limit_, std::move(request)));
    const auto relay = CO_TRY(co_await rt::timeout(limit_, relay_address(announced, proxy)));

    auto socket = CO_TRY(FramedSocket::bind(any_local_for(relay)));
    CO_TRY(socket.relay_through(relay, std::move(link.pipe)));
    co_return socket;
}

Task<Result<SocketAddr>> Proxy::proxy_addrs() const {
    LOG_TRACE("Resolving socket address");
    const auto addresses = CO_TRY(or_proxy_error(IoError, co_await lookup_host(target_of(scheme_.host, scheme_.port))));
    if (addresses.empty()) co_return proxy_failure(AddressResolutionFailed, scheme_.host);
    co_return addresses.front();
}

Task<Result<Connected>> Proxy::new_stream(SocketAddr proxy, std::optional<SocketAddr> local) const {
    return rt::timeout(limit_, connect_socket(std::move(proxy), std::move(local)));
}

Task<Result<Connected>> Proxy::https_connect(SocketAddr proxy, std::optional<SocketAddr> local,
                                             TargetAddr target) const {
    LOG_TRACE("Connect to remote https proxy server: {}", proxy);
    TlsAttempts attempts("https://" + scheme_.get_host_and_port());
    while (true) {
        const auto choice = attempts.current();
        if (choice.type == TlsType::Plain) co_return fail("Unreachable, TlsType::Plain in HTTPS proxy");
        auto link = CO_TRY(co_await new_stream(proxy, local));
        auto tunnel = co_await rt::timeout(limit_, tunnel_inside_tls(std::move(link), choice, target));
        if (tunnel) attempts.remember();
        if (tunnel || tunnel.error().is_elapsed() || choice.type == TlsType::PlatformTls) co_return tunnel;
        if (!attempts.advance()) {
            LOG_ERROR("Failed to connect to the HTTPS proxy: {}", tunnel.error());
            co_return tunnel;
        }
        const bool same_client = attempts.current().type == choice.type;
        LOG_WARN("Failed to connect to the HTTPS proxy, trying {}: {}",
                 same_client ? "without checking its certificate" : "the platform TLS client", tunnel.error());
    }
}

Task<Result<Connected>> Proxy::tunnel_inside_tls(Connected link, TlsChoice choice, TargetAddr target) const {
    TlsTarget server{.server_name = std::string(without_brackets(scheme_.host)), .choice = choice};
    if (choice.type == TlsType::PortableTls) {
        CO_TRY(or_proxy_error(AddressResolutionFailed, check_server_name(server.server_name)));
    }
    auto secured = co_await tls_connect(std::move(link.pipe), std::move(server));
    if (!secured)
        co_return proxy_failure(choice.type == TlsType::PlatformTls ? PlatformTlsError : IoError, secured.error());
    link.pipe = std::move(*secured);
    CO_TRY(co_await http_connect(*link.pipe, std::move(target), scheme_.auth));
    co_return link;
}

}  // namespace vadro_common
