// A stream over KCP on a punched UDP socket. To its user it is like one over TCP.
#pragma once

#include <functional>

#include "transport/kcp/punched_socket.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::kcp {

struct KcpStream {
    /// Opens the connection. Fails with "Connect timeout", or with "connect failed" if the peer refuses.
    static Task<Result<KcpStream>> connect(SharedSocket socket, Duration limit);

    /// Waits for the peer to open it. `first` is a datagram of the peer's that the punch has already received.
    static Task<Result<KcpStream>> accept(SharedSocket socket, Duration limit, Bytes first = {});

    /// Owns all that it runs on. When the peer has closed it or been silent for a minute, what has arrived is still
    /// delivered; then it fails with "stream closed".
    vadro_common::Stream stream;

    /// When the peer was last heard. One that is well is heard every two seconds. May outlive the stream.
    std::function<Instant()> last_packet_at;
};

}  // namespace kelvoran::kcp
