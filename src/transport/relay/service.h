// What the HTTP/2 and the QUIC relay have in common: how they are found, and what they are told.
#pragma once

#include <string>

#include "rt/prelude.h"

namespace kelvoran::relay {

/// What a peer needs to be joined with the other on a relay.
struct Ticket {
    std::string uuid;
    /// The public key of the user's servers.
    std::string key;
    /// False on a network that reaches IPv4 addresses only through their names.
    bool ipv4 = true;
};

/// One of the services that a relay offers beside its plain port.
struct Service {
    std::string_view name;
    int port_offset = 0;
    /// The options that give another address, and another name to check the certificate against.
    std::string_view address_option;
    std::string_view server_name_option;

    /// "host:port" on the relay `host`.
    std::string address_on(std::string_view host) const;
    /// Its first address.
    Task<Result<SocketAddr>> resolve(std::string host, bool ipv4) const;
    std::string server_name() const;
};

}  // namespace kelvoran::relay
