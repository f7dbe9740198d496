// A frame is coded within the bits of its moment, so a screen that comes to rest may be left blurred. Encoding the
// same picture a few more times sharpens it; this decides when, and when to fall silent.
#pragma once

#include <cstdint>

#include "prask/codec_format.h"
#include "rt/prelude.h"

namespace kelvoran::server::video_service {

/// What became of a picture that was handed to the encoder.
enum class FrameOutcome : std::uint8_t {
    Sent,
    Unseen,   ///< Encoded, but nobody was there to get it.
    Dropped,  ///< The encoder chose to skip it.
    Failed,
};

class StaticRefresh {
public:
    explicit StaticRefresh(prask::CodecFormat codec) : codec_(codec) {}

    void on_new_picture(FrameOutcome outcome, Instant now);

    /// Whether to encode the still picture again now.
    bool is_due(float quality, Duration frame_interval, Instant now);

    void on_refreshed(bool converged, Instant now);
    /// Gives the number of failures in a row.
    unsigned on_failure(Instant now);

private:
    struct Still {
        bool armed = false;
        unsigned target = 0;
        unsigned refreshes = 0;
        unsigned misses = 0;
    };

    prask::CodecFormat codec_;
    Still still_;
    unsigned failures_ = 0;
    Instant last_at_;
};

}  // namespace kelvoran::server::video_service
