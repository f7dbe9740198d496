// Asks a STUN server (RFC 5389) under which address it sees this device.
#pragma once

#include <optional>
#include <string>

#include "rt/prelude.h"

namespace kelvoran::rendezvous {

/// The mapped address, if `packet` is a well-formed success response to the request with this transaction id.
std::optional<SocketAddr> read_binding_response(ByteView packet, ByteView transaction_id);

/// Asks "host:port" by IPv6, again and again until it answers or the task is cancelled.
Task<Result<SocketAddr>> stun_ipv6_test(std::string server);

}  // namespace kelvoran::rendezvous
