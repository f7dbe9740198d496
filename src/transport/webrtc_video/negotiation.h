// What the viewer and the host share in setting up the video track's peer connection. Its offer and answer travel
// inside a running session, with their candidates in them.
#pragma once

#include <optional>
#include <string>

#include "rtc/peer_connection.h"

namespace kelvoran::webrtc_video {

/// On the first packet of a frame, this header extension holds the `VideoFrame` without its encoded data.
inline constexpr std::string_view META_EXTENSION_URI = "urn:pavrinel:video-meta";

/// Either side gives up unless it is connected this long after it began.
inline constexpr std::chrono::seconds CONNECT_LIMIT{10};

/// Uses the STUN servers of option "ice-servers", and no others.
rtc::Config peer_config(std::vector<rtc::VideoFormat> formats);

/// The local SDP, with the candidates that are gathered within half a second.
Task<std::string> describe(const rtc::PeerConnection& peer);

/// The peer's SDP without those candidates that would point our checks at this machine, at a well-known service or at
/// too many places. Nothing if it is too large.
std::optional<std::string> checked_sdp(std::string_view sdp);

/// The track is not waited for through a bad patch: the session's stream can carry the picture at once.
inline bool ends_video(rtc::State state) {
    return state != rtc::State::Connecting && state != rtc::State::Connected;
}

}  // namespace kelvoran::webrtc_video
