// A connection's WebRTC video: a second way for frames to reach the peer, and for its input to come back.
#pragma once

#include <optional>

#include "server/video/video_anchors.h"
#include "transport/webrtc_video/host.h"

namespace kelvoran::server {

/// A source of the host's events, once the peer has made an offer.
class TrackOut {
public:
    /// The first offer starts it, and any later one ends it for good.
    void on_offer(std::string_view offer);

    /// True if the message has left this way.
    bool send(const vadro::Message& message);
    bool is_congested() const { return host_ && host_->is_congested(); }

    void close();

    std::optional<webrtc_video::HostEvent> take() { return host_ ? host_->take() : std::nullopt; }
    void watch(const rt::Waker& waker);

private:
    std::optional<webrtc_video::Host> host_;
    std::optional<video_anchors::LossyViewer> lossy_;
};

}  // namespace kelvoran::server
