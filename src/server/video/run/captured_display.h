// The display that one run of a video service captures, and the changes to it that end that run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "prask/capture/capturer.h"
#include "server/service.h"
#include "server/video/video_service.h"

namespace kelvoran::server::video_service {

/// The error by which a run ends because it takes another capturer or encoder to go on.
inline constexpr char SWITCH[] = "SWITCH";

class CapturedDisplay {
public:
    /// Opens the capturer that suits the negotiated codec, at the size that the viewers need.
    static Result<CapturedDisplay> open(const ServiceHandle& service, VideoSource source, std::size_t index);

    std::size_t index() const { return index_; }
    prask::TraitCapturer& capturer() const { return *capturer_; }
    prask::Size frame_size() const { return capturer_->output_size().value_or(size_); }

    // Each of these fails with `SWITCH` if it finds a change, once it has told the viewers.

    /// Compares the display with the shared list of displays.
    Result<> try_broadcast_display_changed() const;
    /// The same, after bringing that list up to date.
    Result<> refresh_and_broadcast_display_changed() const;
    Result<> check_privacy_mode_changed() const;
    Result<> check_base_layer_changed() const;

private:
    CapturedDisplay(const ServiceHandle& service, std::size_t index, const prask::Display& display,
                    std::size_t display_count);

    Result<> open_capturer(const prask::Display& display);

    ServiceHandle service_;
    std::size_t index_;
    std::size_t display_count_;
    platform::Rect bounds_;
    prask::Size size_;
    std::int32_t privacy_mode_conn_id_;
    std::unique_ptr<prask::TraitCapturer> capturer_;
};

}  // namespace kelvoran::server::video_service
