// Answers the WebRTC offer in a punch-hole request. It runs beside whichever other way the request is answered.
#pragma once

#include <string>

#include "rendezvous/answers/caller.h"

namespace kelvoran::rendezvous {

/// Gives the answer for the controller, or an empty text if there is none. Tasks of its own then exchange candidates,
/// wait for the connection and serve it.
std::string spawn_webrtc_answerer(const Caller& caller, const vadro::PunchHole& request);

/// Hands a controller's candidate to the answerer that waits under its session key, if there is one.
void route_ice_candidate(const vadro::IceCandidate& candidate);

}  // namespace kelvoran::rendezvous
