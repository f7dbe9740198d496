// Proves a UDP path between two peers: both send probes, which opens their NATs, until something comes back.
#pragma once

#include "transport/kcp/punched_socket.h"

namespace kelvoran::kcp {

struct PunchDatagram {
    enum class Kind { Probe, Acknowledgement };

    Kind kind;
    /// An acknowledgement has that of the probe.
    std::uint64_t token;
};

/// Nothing for any other datagram.
std::optional<PunchDatagram> parse_punch_datagram(ByteView datagram);

enum class PunchUntil {
    /// For the side that opens the connection.
    Acknowledged,
    /// For the side that accepts it, which must go on answering until the other is satisfied.
    PeerData,
};

/// Gives the peer's first datagram of data, or no bytes if an acknowledgement was enough. Fails after 3 seconds.
Task<Result<Bytes>> punch_udp(SharedSocket socket, PunchUntil until);

}  // namespace kelvoran::kcp
