// Reaching a target through the user's proxy: HTTP or HTTPS with CONNECT, or SOCKS5.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vadro_common/net/tcp.h"
#include "vadro_common/net/udp.h"

namespace vadro_common::config {
struct Socks5Server;
}

namespace vadro_common {

struct TlsChoice;

struct ProxyAuth {
    std::string username;
    std::string password;

    bool operator==(const ProxyAuth&) const = default;
};

/// Which proxy, and how to speak to it.
struct ProxyScheme {
    enum class Kind { Http, Https, Socks5 };

    Kind kind = Kind::Socks5;
    /// In lower case, an IPv6 address in brackets.
    std::string host{};
    std::uint16_t port = 0;
    std::optional<ProxyAuth> auth{};

    /// An http, https or socks5 URL. An address without a scheme is a SOCKS5 proxy's.
    static Result<ProxyScheme> parse(std::string_view text);

    /// The setting's user name and password, if it has both, replace those of its URL.
    static Result<ProxyScheme> from_setting(const config::Socks5Server& setting);

    std::string get_host_and_port() const { return fmt::format("{}:{}", host, port); }

    bool operator==(const ProxyScheme&) const = default;
};

/// Made for one dial; it holds no connection, and must outlive its tasks.
class Proxy {
public:
    /// `limit` applies to each step: finding the proxy, connecting to it, and having it open the tunnel.
    Proxy(ProxyScheme scheme, Duration limit) : scheme_(std::move(scheme)), limit_(limit) {}

    /// A tunnel to "host:port". A name is left for the proxy to resolve.
    Task<Result<Connected>> connect(std::string target, std::optional<SocketAddr> local) const;

    /// A UDP socket whose datagrams the proxy relays, which only SOCKS5 can.
    Task<Result<FramedSocket>> associate_udp() const;

private:
    Task<Result<SocketAddr>> proxy_addrs() const;
    Task<Result<Connected>> new_stream(SocketAddr proxy, std::optional<SocketAddr> local) const;
    Task<Result<Connected>> https_connect(SocketAddr proxy, std::optional<SocketAddr> local, TargetAddr target) const;
    Task<Result<Connected>> tunnel_inside_tls(Connected link, TlsChoice choice, TargetAddr target) const;

    ProxyScheme scheme_;
    Duration limit_;
};

}  // namespace vadro_common
