#include "vadro_common/net/address.h"

#include <re2/re2.h>

#include <algorithm>

#include "rt/text.h"
#include "vadro_common/built_in.h"

namespace vadro_common {
namespace {

const re2::LazyRE2 IPV4 = {R"(((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)(:\d+)?)"};
const re2::LazyRE2 IPV6 = {R"(([[:xdigit:]]{1,4}::?)+[[:xdigit:]]{1,4})"};
const re2::LazyRE2 BRACKETED_WITH_PORT = {R"(\[(.*)\]:\d+)"};
const re2::LazyRE2 DOMAIN_WITH_PORT = {R"((?i)([a-z\d]([a-z\d-]{0,61}[a-z\d])?\.)+[a-z][a-z-]{0,61}[a-z]:\d{1,5})"};

}  // namespace

bool is_ipv4_str(std::string_view text) {
    return RE2::FullMatch(text, *IPV4);
}

bool is_ipv6_str(std::string_view text) {
    re2::StringPiece address = text;
    RE2::FullMatch(text, *BRACKETED_WITH_PORT, &address);
    // With one colon it is a host and a port that happen to be hexadecimal, such as "db:8080".
    return std::ranges::count(address, ':') >= 2 && RE2::FullMatch(address, *IPV6);
}

bool is_direct_ip_access(std::string_view text) {
    return is_ipv4_str(text) || is_ipv6_str(text) || RE2::FullMatch(text, *DOMAIN_WITH_PORT);
}

std::string check_port(std::string_view host, int port) {
    if (is_ipv6_str(host) && !host.starts_with('[')) return fmt::format("[{}]:{}", host, port);
    return host.contains(':') ? std::string(host) : fmt::format("{}:{}", host, port);
}

std::string increase_port(std::string_view host, int offset) {
    const auto split = split_host_port(host);
    return split ? fmt::format("{}:{}", split->host, std::int64_t{split->port} + offset) : std::string(host);
}

std::optional<HostPort> split_host_port(std::string_view host) {
    const bool has_port = is_ipv6_str(host) ? host.starts_with('[') : std::ranges::count(host, ':') == 1;
    if (!has_port) return std::nullopt;
    const auto [name, digits] = *rt::rsplit_once(host, ":");
    const int port = rt::parse<int>(digits).value_or(0);
    if (port < 1) return std::nullopt;
    return HostPort{.host = std::string(name), .port = port};
}

SocketAddr try_into_v4(const SocketAddr& address) {
    if (address.is_ipv4() || address.ip.is_loopback()) return address;
    const auto bytes = address.ip.to_v6().to_bytes();
    const bool compatible = std::ranges::count(bytes.begin(), bytes.begin() + 12, 0) == 12;
    if (!compatible && !address.ip.to_v6().is_v4_mapped()) return address;
    return {.ip = asio::ip::address_v4(rt::load_be<std::uint32_t>(&bytes[12])), .port = address.port};
}

std::string ipv4_to_ipv6(std::string_view address, bool keep) {
    std::string text(address);
    if (!keep && is_ipv4_str(address)) {
        text.insert(std::min(text.find(':'), text.size()), fmt::format(".{}", built_in::WILDCARD_DNS_DOMAIN));
    }
    return text;
}

}  // namespace vadro_common
