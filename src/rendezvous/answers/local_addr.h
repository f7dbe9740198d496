// Answers a controller that is behind the same router: it can dial the host's own address, and needs no hole.
#pragma once

#include "rendezvous/mediator.h"

namespace kelvoran::rendezvous {

/// Reports a local address and listens there or, when it can't, starts a relay. Ends when the session does.
Task<Result<>> handle_intranet(RendezvousMediator mediator, vadro::FetchLocalAddr request);

}  // namespace kelvoran::rendezvous
