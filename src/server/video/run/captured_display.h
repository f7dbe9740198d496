// The display that one run of a video service captures, and the changes to it that end that run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "prask/capture/capturer.h"
#include "server/service.h"
#include "server/video/video_service.h"

namespace kelvoran::server::video_service {

/// The error by which a run ends because it takes another capturer or encoder to go on.
inline constexpr char SWITCH[] = "SWITCH";

/// A display's place and size, and how many displays there are.
struct Geometry {
    std::size_t display_count;
    std::int32_t x;
    std::int32_t y;
    prask::Size size;

    bool operator==(const Geometry&) const = default;
};

/// What a video service keeps from one run to the next, so that a change between two runs reaches its viewers too.
struct RunMemory {
    /// How the viewers believe the display to be.
    std::optional<Geometry> told;
    /// The display has gone from the host's list, and the log has said so.
    bool gone = false;
};

class CapturedDisplay {
public:
    /// Opens the capturer that suits the negotiated codec, at the size that the viewers need. A display that has gone
    /// from the list ends the run as a start over, for it may come back, and the viewers wait for it.
    static Result<CapturedDisplay> open(const ServiceHandle& service, VideoSource source, std::size_t index,
                                        RunMemory& memory);

    std::size_t index() const { return index_; }
    /// Whether the shared list of displays still has one at this index.
    bool is_listed() const;
    prask::TraitCapturer& capturer() const { return *capturer_; }
    prask::Size frame_size() const { return capturer_->output_size().value_or(geometry_.size); }

    // Each of these fails with `SWITCH` if it finds a change, once it has told the viewers.

    /// Compares what they were told with the shared list of displays.
    Result<> try_broadcast_display_changed() const;
    /// The same, after bringing that list up to date.
    Result<> refresh_and_broadcast_display_changed() const;
    Result<> check_privacy_mode_changed() const;
    Result<> check_base_layer_changed() const;

private:
    CapturedDisplay(const ServiceHandle& service, std::size_t index, const prask::Display& display,
                    std::size_t display_count, std::optional<Geometry>& told);

    Result<> open_capturer(const prask::Display& display);

    ServiceHandle service_;
    std::size_t index_;
    Geometry geometry_;
    std::optional<Geometry>& told_;
    std::int32_t privacy_mode_conn_id_;
    std::unique_ptr<prask::TraitCapturer> capturer_;
};

}  // namespace kelvoran::server::video_service
