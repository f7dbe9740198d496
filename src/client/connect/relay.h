// The controller's way to a host through a relay server.
#pragma once

#include <string>

#include "client/connect/client.h"
#include "common/relay.h"

namespace kelvoran::client {

/// A host's place on a relay server.
struct RelayMeeting {
    RelayTarget relay;
    std::string uuid;
    /// Whether the rendezvous server was reached by IPv4.
    bool ipv4 = true;
};

/// Whom to ask for a relay, and for which.
struct RelayWish {
    std::string rendezvous_server;
    /// As the rendezvous server or the host named it, which may be with a scheme.
    std::string relay_server;
    std::string switch_code{};
    /// Whether the host is to prove its identity, which is of use only with the server's word for its key.
    bool secure = true;
};

namespace Client {

/// Has the rendezvous server send the host to the relay, and meets it there.
Task<Result<TransportCandidate>> request_relay(ConnectRequest request, RelayWish wish);

/// Joins a host that is on its way to the relay already.
Task<Result<TransportCandidate>> create_relay(ConnectRequest request, RelayMeeting meeting);

}  // namespace Client
}  // namespace kelvoran::client
