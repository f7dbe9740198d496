// The two ways to stay registered. Each runs until it fails or is cancelled; starting again is the supervisor's affair.
#pragma once

#include "rendezvous/mediator.h"

namespace kelvoran::rendezvous {

/// How often a loop looks at what has become due.
inline constexpr auto REGISTRATION_TICK = 1s;

/// Announces the id every 15 s, which also holds the NAT open for the server's requests.
Task<Result<>> start_udp(RendezvousMediator mediator);

/// Registers the key once on a stream, which the server then keeps alive.
Task<Result<>> start_tcp(RendezvousMediator mediator);

}  // namespace kelvoran::rendezvous
