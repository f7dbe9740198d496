// The WebRTC way to a host, from the offer in the punch request to its leg in the race.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "client/connect/connection.h"
#include "client/connect/race.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace vadro {
class IceCandidate;
}

namespace kelvoran::client {

/// Dropping it, or its leg, closes the peer connection.
class WebRtcOffer {
public:
    /// Nothing if WebRTC is switched off or can't work: behind a proxy, or bound to relays without a TURN server.
    static std::optional<WebRtcOffer> make(bool policy_relay);

    const std::string& endpoint() const { return connection_.local_endpoint(); }

    /// The host's candidates can overtake its answer.
    void keep_early_candidate(const vadro::IceCandidate& candidate);

    Result<> accept_answer(std::string_view answer);

    /// Waits for the data channel, and meanwhile exchanges candidates with `peer` over the rendezvous `link`.
    RaceLeg<TransportCandidate> into_leg(vadro_common::Stream link, std::string peer, Duration limit) &&;

private:
    explicit WebRtcOffer(vadro_common::webrtc::WebRTCStream connection) : connection_(std::move(connection)) {}

    vadro_common::webrtc::WebRTCStream connection_;
    std::deque<std::string> early_candidates_;
};

}  // namespace kelvoran::client
