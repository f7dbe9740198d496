// The controller's side of a connection over UDP, punched or by IPv6.
#pragma once

#include "client/connect/connection.h"
#include "transport/kcp/punched_socket.h"

namespace kelvoran::client {

/// Proves the path, then opens a KCP connection within `limit`. `socket` is connected to the host already.
Task<Result<TransportCandidate>> udp_nat_connect(kcp::SharedSocket socket, std::string label, Duration limit);

}  // namespace kelvoran::client
