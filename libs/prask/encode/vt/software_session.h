// Compression sessions that run on the processor, and the rate control they share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "prask/encode/vt/compression_session.h"

namespace prask {

Result<std::unique_ptr<CompressionSession>> make_x264_session(const CompressionSession::Config& config);
Result<std::unique_ptr<CompressionSession>> make_x265_session(const CompressionSession::Config& config);

/// Both libraries aim at this constant quality, which keeps text crisp and lets a small change cost little; the bit
/// rate only caps it.
inline constexpr int RATE_FACTOR = 20;

/// The frame rate that both libraries are told.
inline constexpr int NOMINAL_FPS = 30;

/// How the streams name the matrix that the capturer converts with.
inline constexpr int BT601_MATRIX = 6;

/// The leaky bucket that caps the bit rate, in the libraries' terms.
struct RateCap {
    int max_kbps = 0;
    int buffer_kbits = 0;

    bool operator==(const RateCap&) const = default;
};

/// The libraries refill their bucket by the frame, since to refill it by the clock they would have to hold each
/// picture back until they saw the next. A screen changes at no fixed rate, so this scales the cap by the time that
/// each frame really took, which makes the bit rate hold per second.
class RateMeter {
public:
    explicit RateMeter(const CompressionSession::Config& config);

    void set_bitrate(std::uint32_t kbps) { kbps_ = static_cast<int>(kbps); }

    /// Notes a frame at `ms`, and gives the cap to encode it under.
    RateCap advance(std::int64_t ms);

    RateCap cap() const;

private:
    int kbps_;
    bool low_latency_;
    std::optional<std::int64_t> last_ms_;
    int quarter_frames_ = 4;  ///< The last frame's length, coarse enough for jitter not to reconfigure the encoder.
};

}  // namespace prask
