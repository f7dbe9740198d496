// Encodes a video service's pictures, and hands each frame to the recorder and to every viewer.
#pragma once

#include <cstdint>
#include <optional>

#include "server/service.h"
#include "server/video/run/encoder_setup.h"
#include "server/video/run/static_refresh.h"

namespace kelvoran::server::video_service {

class FramePublisher {
public:
    FramePublisher(const ServiceHandle& service, std::size_t display, EncoderSetup setup)
        : service_(service), display_(display), setup_(std::move(setup)) {}

    const EncoderSetup& setup() const { return setup_; }
    prask::EncoderApi& encoder() const { return *setup_.encoder; }

    /// Lets pending subscribers in. They can only start from a key frame, so once the stream has begun this fails with
    /// `SWITCH`.
    Result<> admit_newcomers() const;

    /// Fails with `SWITCH` when the encoder must be replaced; a lesser failure only costs the frame.
    Result<FrameOutcome> handle_one_frame(const prask::EncodeInput& input);

    /// Encodes an unchanged picture again to sharpen it. Such a frame has no timing, and an anchor only as a key frame.
    Result<> send_refresh(const prask::EncodeInput& input);

    /// Whether the encoder has been given pictures and has yet to return one.
    bool is_holding_back() const { return attempted_ && !encoded_ && !encoder().immediate_output(); }

    /// Of the frame that shows the newest picture, if one does.
    std::optional<std::uint64_t> shown_serial() const { return shown_; }
    void on_new_picture() { shown_.reset(); }

private:
    void prepare_anchors() const;
    Result<vadro::VideoFrame> encode(const prask::EncodeInput& input);
    Result<FrameOutcome> on_encode_failure(const Error& error, bool first);
    FrameOutcome publish(vadro::VideoFrame frame);

    ServiceHandle service_;
    std::size_t display_;
    EncoderSetup setup_;
    Instant start_ = Clock::now();
    std::int64_t last_ms_ = -1;
    unsigned failures_ = 0;
    bool attempted_ = false;
    bool encoded_ = false;
    std::optional<std::uint64_t> shown_;
};

}  // namespace kelvoran::server::video_service
