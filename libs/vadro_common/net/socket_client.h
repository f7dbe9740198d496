// Dialling: from the text of a target to a connected socket, the way the user's settings ask for at that moment.
// `limit` bounds each step of a dial rather than the whole, and no other way is tried after a failure.
#pragma once

#include "vadro_common/net/address.h"
#include "vadro_common/net/tcp.h"
#include "vadro_common/net/udp.h"
#include "vadro_common/net/websocket/check_ws.h"

namespace vadro_common {

/// Over WebRTC if `target` is such an endpoint, over WebSocket if `check_ws` makes a URL of it, and otherwise as
/// `connect_tcp_local` does.
Task<Result<Stream>> connect_tcp(std::string target, Duration limit);

/// Over TCP, through the proxy if one is set, and from `local` if that is given.
Task<Result<Stream>> connect_tcp_local(std::string target, std::optional<SocketAddr> local, Duration limit);

/// The same for an address, which is translated if it is IPv4 and `local` is IPv6.
Task<Result<Stream>> connect_tcp_local(SocketAddr target, std::optional<SocketAddr> local, Duration limit);

/// A UDP socket, and the address under which it reaches the server that it was made for.
struct UdpRoute {
    FramedSocket socket;
    TargetAddr server;
};

/// Through the SOCKS5 proxy if one is set, which then also resolves the name.
Task<Result<UdpRoute>> new_udp_for(std::string server, Duration limit);

/// Resolves `server` afresh and binds a new socket. Nothing while a proxy is set.
Task<Result<std::optional<UdpRoute>>> rebind_udp_for(std::string server);

}  // namespace vadro_common
