#include "prask/encode/vt/software_session.h"

#include <algorithm>

namespace prask {
namespace {

/// A quarter of a second, which even the small bucket holds.
constexpr std::int64_t MAX_QUARTER_FRAMES = NOMINAL_FPS;

}  // namespace

Result<std::unique_ptr<CompressionSession>> CompressionSession::create(const Config& config) {
    return config.codec == CodecFormat::H265 ? make_x265_session(config) : make_x264_session(config);
}

bool CompressionSession::is_accelerated(CodecFormat /*codec*/) {
    return false;
}

RateMeter::RateMeter(const CompressionSession::Config& config)
    : kbps_(static_cast<int>(config.kbps)), low_latency_(config.low_latency) {}

RateCap RateMeter::advance(std::int64_t ms) {
    if (last_ms_) {
        const std::int64_t quarters = ((ms - *last_ms_) * NOMINAL_FPS * 4 + 500) / 1000;
        quarter_frames_ = static_cast<int>(std::clamp<std::int64_t>(quarters, 1, MAX_QUARTER_FRAMES));
    }
    last_ms_ = ms;
    return cap();
}

RateCap RateMeter::cap() const {
    return {.max_kbps = kbps_ * quarter_frames_ / 4, .buffer_kbits = low_latency_ ? kbps_ / 2 : kbps_};
}

}  // namespace prask
