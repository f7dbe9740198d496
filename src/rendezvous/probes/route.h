// Which of this machine's addresses leads to another.
#pragma once

#include "vadro_common/net/udp.h"

namespace kelvoran::rendezvous {

/// Sends nothing: connecting a datagram socket only makes the system choose a route.
inline Result<IpAddr> local_ip_towards(const SocketAddr& remote) {
    const auto socket = TRY(vadro_common::FramedSocket::bind(vadro_common::any_local_for(remote)));
    TRY(socket.connect(remote));
    return TRY(socket.local_addr()).ip;
}

}  // namespace kelvoran::rendezvous
