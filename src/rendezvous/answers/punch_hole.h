// Answers a controller on another network: by punching a hole through both NATs or, where that is hopeless, by a relay.
#pragma once

#include "rendezvous/mediator.h"

namespace kelvoran::rendezvous {

enum class PunchPath {
    Relay,
    Tcp,
    Udp,
    /// The controller relies on WebRTC, which finds its own way once it has our answer.
    ReportOnly,
};

/// By the request and this host's settings.
PunchPath choose_path(const vadro::PunchHole& request);

/// Ends when the session does, or when the controller has not come.
Task<Result<>> handle_punch_hole(RendezvousMediator mediator, vadro::PunchHole request);

}  // namespace kelvoran::rendezvous
