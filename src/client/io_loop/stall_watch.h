// Notices a peer that has gone away on the transports that run over UDP, where no socket error says so.
#pragma once

#include <cstdint>
#include <optional>

#include "client/connect/connection.h"
#include "rt/prelude.h"

namespace kelvoran::client {

class StallWatch {
public:
    /// Called once a second.
    bool is_stalled(const Liveness& liveness, Instant now) {
        const bool kcp_silent = liveness.last_kcp_packet && now - *liveness.last_kcp_packet >= KCP_SILENCE;
        return is_webrtc_stalled(liveness.webrtc, now) || kcp_silent;
    }

private:
    static constexpr auto WEBRTC_SILENCE = 3s;
    static constexpr auto KCP_SILENCE = 8s;

    // ICE reports "disconnected" after a few lost checks even while data flows, so silence must confirm it.
    bool is_webrtc_stalled(const std::optional<Liveness::WebRtc>& link, Instant now) {
        const bool silent = link && link->disconnected && link->received_bytes == received_bytes_;
        received_bytes_ = link ? std::optional(link->received_bytes) : std::nullopt;
        silent_since_ = silent ? std::optional(silent_since_.value_or(now)) : std::nullopt;
        return silent && now - *silent_since_ >= WEBRTC_SILENCE;
    }

    std::optional<std::uint64_t> received_bytes_;
    std::optional<Instant> silent_since_;
};

}  // namespace kelvoran::client
