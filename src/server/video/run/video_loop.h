// One run of a video service: capture, publish, wait for the viewers, and again, with one capturer and one encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "server/video/run/captured_display.h"
#include "server/video/run/frame_publisher.h"
#include "server/video/run/static_refresh.h"

namespace kelvoran::server::video_service {

/// The quality ratio that the named service should encode with now.
float current_quality(const std::string& name);

class VideoLoop {
public:
    VideoLoop(const ServiceHandle& service, CapturedDisplay display, EncoderSetup setup, Recording recording);

    /// Succeeds when the last viewer has left, and fails with `SWITCH` when it takes a new run to go on.
    Result<> run();

private:
    Result<> follow_quality(Instant now);
    Result<> follow_requests();
    Result<> follow_display(Instant now);
    Result<> capture();
    Result<> on_new_picture(const prask::CapturedFrame& frame);
    Result<> on_still_screen();
    Result<FrameOutcome> send_picture();
    void sharpen_picture();
    Result<> wait_for_viewers() const;

    ServiceHandle service_;
    CapturedDisplay display_;
    FramePublisher publisher_;
    StaticRefresh static_refresh_;
    Recording recording_;

    float quality_;
    Duration frame_interval_{};
    Instant last_quality_second_ = Clock::now();
    Instant last_display_check_ = Clock::now();
    std::uint64_t sent_frames_ = 0;

    std::vector<std::uint8_t> planes_;
    /// The newest picture, in `planes_` or in the capturer's surface, for when a still screen must be encoded again.
    std::optional<prask::EncodeInput> picture_;
    bool keyframe_owed_ = false;
    unsigned repeats_ = 0;
};

}  // namespace kelvoran::server::video_service
