// A peer stream through the QUIC relay, with datagrams beside it for video.
#pragma once

#include "pavrinel-quic/datagrams.h"
#include "transport/relay/service.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::relay_quic {

struct Connected {
    quic::Connection connection;
    SocketAddr address;
};

/// Gives nothing, and logs why, if the relay can't be reached in time. The option that says whom to trust is read at
/// the first call, for the life of the process.
Task<std::optional<Connected>> handshake_within(std::string relay_host, Duration limit, bool ipv4);

/// Opens the connection's one stream, and names the session to the relay.
Task<Result<vadro_common::Stream>> open(Connected relay, relay::Ticket ticket);

/// Nothing unless `stream` runs through the QUIC relay. The datagrams travel with their stream, so a session can
/// never end up with those of a connection that lost the race.
std::optional<quic::Datagrams> datagrams_of(const vadro_common::Stream& stream);

}  // namespace kelvoran::relay_quic
