// The TCP hole punch. The host's link to the rendezvous server, its dials and its listener all use one local port, so
// the public port that the server tells the controller is the one that the dials have opened in the host's NAT.
#pragma once

#include "rendezvous/answers/caller.h"

namespace kelvoran::rendezvous {

/// Sends `report` to the server, then dials and listens for up to 18 s, and serves the connection that comes about.
Task<Result<>> punch_tcp_hole(Caller caller, vadro::RendezvousMessage report);

}  // namespace kelvoran::rendezvous
