// The controller's side of a session on the QUIC or the HTTP/2 relay. It says which it would like, and must then
// follow the host to the one that the host has reached.
#pragma once

#include "common/relay.h"
#include "transport/relay/service.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::relay {

/// What to ask the host for: `relay_server` by the ways that the user has switched on.
RelayTarget wanted_relay(std::string_view relay_server, Instant now = Clock::now());

/// For five minutes from `now`, requests do without QUIC.
void note_quic_loss(Instant now = Clock::now());

/// Joins the host `peer_id` on a relay that is marked as QUIC or HTTP/2.
Task<Result<vadro_common::Stream>> join(RelayTarget server, Ticket ticket, std::string peer_id);

}  // namespace kelvoran::relay
