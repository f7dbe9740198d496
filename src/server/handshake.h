// The door through which every stream from a controller enters the host, however it was established.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rt/prelude.h"
#include "server/server.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::server {

/// What is known of a stream before its peer has said anything.
struct Arrival {
    SocketAddr peer{};
    /// Whether the host proves its identity and the peer answers with a session key.
    bool secure = false;
    /// The `permissions` of the `ControlPermissions` that the rendezvous server imposes on this connection.
    std::optional<std::uint64_t> control_permissions{};
    /// The rendezvous server's name for this connection in audit records.
    std::string conn_audit_ref{};
};

/// Admits the stream, shakes hands and serves the connection until it ends. Fails, with the stream closed, when it
/// doesn't get as far as a connection.
Task<Result<>> create_tcp_connection(ServerPtr server, vadro_common::Stream stream, Arrival arrival);

}  // namespace kelvoran::server
