// From names to addresses. The resolver runs on the blocking pool, and a caller that gives up doesn't wait for it.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "rt/prelude.h"

namespace vadro_common {

struct NamedAddr {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const NamedAddr&) const = default;
};

/// Where to connect or send to. A name stays a name when it is a proxy's to resolve.
using TargetAddr = std::variant<SocketAddr, NamedAddr>;

/// "1.2.3.4:80", "[::1]:80" or "host:80".
Result<TargetAddr> parse_target(std::string_view text);

/// A host as a URL writes it: an IP address, IPv6 in brackets, or a name.
TargetAddr target_of(std::string_view host, std::uint16_t port);

/// The form that `parse_target` reads.
std::string to_string(const TargetAddr& target);

/// Every address of `target`, in the resolver's order.
Task<Result<std::vector<SocketAddr>>> lookup_host(TargetAddr target);

/// The first address of "host:port".
Task<Result<SocketAddr>> resolve_target(std::string target);

/// The IPv6 address under which an IPv6-only network reaches the IPv4 `address`.
Task<Result<SocketAddr>> query_wildcard_dns(SocketAddr address);

}  // namespace vadro_common
