#include "rt/address.h"

#include "rt/text.h"

namespace rt {

std::optional<IpAddr> parse_ip(std::string_view text) {
    if (text.contains('\0')) return std::nullopt;
    boost::system::error_code error;
    const auto ip = boost::asio::ip::make_address(std::string(text), error);
    if (error) return std::nullopt;
    return ip;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
    const auto pieces = rsplit_once(text, ":");
    if (!pieces || pieces->second.starts_with('+')) return std::nullopt;
    const auto host = pieces->first;
    const bool bracketed = host.starts_with('[') && host.ends_with(']');
    const auto ip = parse_ip(bracketed ? host.substr(1, host.size() - 2) : host);
    const auto port = rt::parse<uint16_t>(pieces->second);
    if (!ip || !port || ip->is_v6() != bracketed) return std::nullopt;
    return SocketAddr{*ip, *port};
}

std::string SocketAddr::to_string() const {
    return is_ipv6() ? fmt::format("[{}]:{}", ip.to_string(), port) : fmt::format("{}:{}", ip.to_string(), port);
}

}  // namespace rt
