// The texts that two peers exchange through the rendezvous server: endpoints and ICE candidates.
#pragma once

#include <string>
#include <string_view>

#include "rt/prelude.h"
#include "rtc/candidate.h"

namespace vadro_common::webrtc {

inline constexpr std::string_view ENDPOINT_PREFIX = "webrtc://";

struct SessionDescription {
    /// "offer" or "answer".
    std::string type;
    std::string sdp;
    bool relay_only = false;
};

/// The prefix and base64 of a JSON document. Candidates are left out: they follow one by one.
std::string trickle_endpoint(const SessionDescription& description);

/// The JSON text inside an endpoint.
Result<std::string> get_remote_offer(std::string_view endpoint);

Result<SessionDescription> parse_session_description(std::string_view json);

/// The fingerprint that the SDP's certificate will be checked against.
Result<std::string> get_key_for_sdp(std::string_view sdp);

std::string candidate_text(const rtc::Candidate& candidate);

/// The candidate attribute inside a candidate text.
Result<std::string> parse_candidate_text(std::string_view json);

}  // namespace vadro_common::webrtc
