// The controller's side of a session on the QUIC or the HTTP/2 relay. It says which it would like, and must then
// follow the host to the one that the host has reached.
#pragma once

#include "transport/relay/relay_server.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::relay {

/// The text for a relay request: `relay_server` behind the schemes that the user has switched on.
std::string with_wanted_schemes(std::string_view relay_server, Instant now = Clock::now());

/// `relay_server` behind the scheme of the host's `answer`. Whatever host the answer names is not trusted.
std::string with_answered_scheme(std::string_view relay_server, std::string_view answer);

/// For five minutes from `now`, requests do without QUIC.
void note_quic_loss(Instant now = Clock::now());

/// Joins the host `peer_id` on a relay that is not plain.
Task<Result<vadro_common::Stream>> join(RelayServer server, Ticket ticket, std::string peer_id);

}  // namespace kelvoran::relay
