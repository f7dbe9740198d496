// How peers name a relay to each other, and where its HTTP/2 and QUIC services are found.
#pragma once

#include <string>

#include "rt/prelude.h"

namespace kelvoran::relay {

/// "[quic://][h2://]host[:port]". In a request the schemes are wishes, in order; in an answer, what the host is on.
struct RelayServer {
    bool quic = false;
    bool h2 = false;
    std::string host;

    static RelayServer parse(std::string_view text);
    std::string to_string() const;

    /// Over TCP or WebSocket.
    bool is_plain() const { return !quic && !h2; }
};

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
