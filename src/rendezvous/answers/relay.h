// Meets a controller on a relay server, at its request or on the host's own initiative.
#pragma once

#include <string>

#include "rendezvous/answers/caller.h"

namespace kelvoran::rendezvous {

/// The other ways to the host that an answer tells the controller about, whichever way it takes itself.
struct Offers {
    std::string relay_server{};
    /// Where the host waits by IPv6; empty when it doesn't.
    Bytes socket_addr_v6{};
    std::string webrtc_answer{};
};

// Both end when the session does. They fail only when the rendezvous server can't be told; all else is logged.

/// Ignores a request for a relay that the host has not offered.
Task<Result<>> handle_request_relay(RendezvousMediator mediator, vadro::RequestRelay request);

/// Picks a uuid, and has the controller told to come to `offers.relay_server`. The caller has asked `may_dial_relay`.
Task<Result<>> initiate_relay(Caller caller, Offers offers);

}  // namespace kelvoran::rendezvous
