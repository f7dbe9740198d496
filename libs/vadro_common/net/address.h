// The rules that recognise, complete and split the address texts that users, options and servers supply.
// They never fail: a text they don't understand comes back unchanged, or as nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rt/prelude.h"

namespace vadro_common {

/// An IPv4 address, with or without a port.
bool is_ipv4_str(std::string_view text);

/// An IPv6 address that begins and ends with a group of digits: bare, or in brackets with a port.
bool is_ipv6_str(std::string_view text);

/// Whether a user who typed `text` means an address rather than a device id: an IP address, or a domain with a port.
bool is_direct_ip_access(std::string_view text);

/// `host`, completed with `port` if it names none.
std::string check_port(std::string_view host, int port);

/// `host` with `offset` added to its port, if it names one.
std::string increase_port(std::string_view host, int offset);

struct HostPort {
    /// An IPv6 address keeps its brackets.
    std::string host;
    /// At least 1, but not held to 16 bits.
    int port = 0;

    bool operator==(const HostPort&) const = default;
};

std::optional<HostPort> split_host_port(std::string_view host);

/// The plain IPv4 address, if `address` embeds one as a dual-stack socket reports it.
SocketAddr try_into_v4(const SocketAddr& address);

/// Unless `keep`, turns an IPv4 address into a name that resolves to it. Given a name, the resolver of an IPv6-only
/// network answers with an IPv6 address that leads to the same machine.
std::string ipv4_to_ipv6(std::string_view address, bool keep);

}  // namespace vadro_common
