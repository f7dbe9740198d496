// The compact form of a socket address inside rendezvous messages.
#pragma once

#include <chrono>

#include "rt/prelude.h"

namespace vadro_common {

/// An IPv4 address is mixed with the time, so that a router that rewrites addresses in payloads doesn't recognise it.
/// An IPv6 address is its 16 bytes and the port.
struct AddrMangle {
    /// An IPv4 address held in an IPv6 one (`::a.b.c.d`, `::ffff:a.b.c.d`) is sent as plain IPv4.
    static Bytes encode(const SocketAddr& address,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    /// Never fails: no bytes give `0.0.0.0:0`, and an impossible length gives `[::]:0`.
    static SocketAddr decode(ByteView bytes);
};

}  // namespace vadro_common
