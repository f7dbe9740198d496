// Once a second: the figures that the interface shows as the session's quality, and the frame rate that follows.
#pragma once

#include "client/io_loop/fps_control.h"
#include "client/io_loop/peer_link.h"
#include "client/media/video_displays.h"

namespace kelvoran::client {

class Statistics {
public:
    Statistics(Session& session, PeerLink& link, VideoDisplays& video)
        : session_(session), link_(link), video_(video), fps_control_(link.is_direct()) {}

    void tick(Instant now);

    /// Something else has set the host's frame rate.
    void forget_rate() { fps_control_.forget_rate(); }

private:
    void fps_control(std::span<const DisplayLoad> loads, Instant now);
    void report(std::span<const DisplayLoad> loads, Duration elapsed);

    Session& session_;
    PeerLink& link_;
    VideoDisplays& video_;
    FpsControl fps_control_;
    Instant fps_instant_ = Clock::now();
};

}  // namespace kelvoran::client
