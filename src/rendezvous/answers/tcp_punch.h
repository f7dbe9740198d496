// The TCP hole punch. The host's link to the rendezvous server, its dials and its listener all use one local port, so
// the public port that the server tells the controller is the one that the dials have opened in the host's NAT.
#pragma once

#include "rendezvous/answers/caller.h"
#include "rendezvous/answers/limits.h"

namespace kelvoran::rendezvous {

/// Dials and listens for up to 18 s, sends `report` to the server meanwhile, and serves the connection that results.
/// Without a `ticket` it only sends the report, and without a `slot` of `TCP_PUNCH_SLOTS` it dials just once.
Task<Result<>> punch_tcp_hole(Caller caller, vadro::RendezvousMessage report, PunchTicket ticket, PunchSlot slot);

}  // namespace kelvoran::rendezvous
