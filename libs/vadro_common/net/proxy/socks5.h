// The client's side of SOCKS5 (RFC 1928), with user name and password (RFC 1929).
#pragma once

#include "vadro_common/net/proxy/proxy.h"

namespace vadro_common::socks5 {

enum class Command : char { Connect = 1, UdpAssociate = 3 };

/// Greets the proxy, logs in if it asks, and has it carry out `command`. Gives the address that it has bound for that.
Task<Result<TargetAddr>> request(BytePipe& pipe, Command command, TargetAddr target, std::optional<ProxyAuth> auth);

/// A datagram as the relay takes it.
Result<Bytes> wrap_datagram(ByteView payload, const TargetAddr& to);

/// Nothing for a malformed datagram or a fragment, both of which are to be dropped.
std::optional<Datagram> unwrap_datagram(ByteView datagram);

}  // namespace vadro_common::socks5
