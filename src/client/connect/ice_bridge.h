// Carries ICE candidates in both directions over the rendezvous link, while a WebRTC connection comes up.
#pragma once

#include <string>

#include "vadro_common/net/stream.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace vadro {
class IceCandidate;
}

namespace kelvoran::client {

/// Runs until it is cancelled or the link fails. The connection may still come up with what has been exchanged.
Task<> run_ice_bridge(vadro_common::Stream link, vadro_common::webrtc::WebRTCStream connection, std::string peer);

bool is_candidate_for(const vadro_common::webrtc::WebRTCStream& connection, const vadro::IceCandidate& candidate);

}  // namespace kelvoran::client
