// An IP address with a port, whatever the protocol.
#pragma once

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/basic_endpoint.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace rt {

using IpAddr = boost::asio::ip::address;

/// "1.2.3.4" or "::1", without brackets.
std::optional<IpAddr> parse_ip(std::string_view text);

struct SocketAddr {
    IpAddr ip;  ///< 0.0.0.0 by default.
    uint16_t port = 0;

    /// "1.2.3.4:80" or "[::1]:80". Never resolves a name.
    static std::optional<SocketAddr> parse(std::string_view text);

    template <class Protocol>
    static SocketAddr of(const boost::asio::ip::basic_endpoint<Protocol>& endpoint) {
        return {endpoint.address(), endpoint.port()};
    }

    template <class Protocol>
    operator boost::asio::ip::basic_endpoint<Protocol>() const {
        return {ip, port};
    }

    bool is_ipv4() const { return ip.is_v4(); }
    bool is_ipv6() const { return ip.is_v6(); }
    std::string to_string() const;

    bool operator==(const SocketAddr&) const = default;
    bool operator<(const SocketAddr& other) const { return ip != other.ip ? ip < other.ip : port < other.port; }
};

}  // namespace rt

template <>
struct fmt::formatter<rt::SocketAddr> : formatter<std::string_view> {
    auto format(const rt::SocketAddr& address, format_context& out) const {
        return formatter<std::string_view>::format(address.to_string(), out);
    }
};
