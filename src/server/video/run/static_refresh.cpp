#include "server/video/run/static_refresh.h"

#include <algorithm>

#include "server/video/qos/user_quality.h"

namespace kelvoran::server::video_service {
namespace {

using prask::CodecFormat;

constexpr unsigned MAX_MISSES = 100;
constexpr unsigned MAX_H26X_FAILURES = 3;
constexpr Duration SETTLING_TIME = 100ms;
constexpr Duration SHORTEST_INTERVAL = Duration(1s) / 30;

unsigned refresh_target(CodecFormat codec, float quality) {
    const bool best = quality >= UserQuality::BEST_RATIO;
    const bool starved = quality < UserQuality::LOW_RATIO;
    if (codec == CodecFormat::VP8) return best ? 30 : 20;
    if (codec == CodecFormat::VP9) return starved ? 40 : 20;
    if (!prask::is_h26x(codec)) return 0;
    if (best) return 30;
    return starved ? 90 : 60;
}

}  // namespace

void StaticRefresh::on_new_picture(FrameOutcome outcome, Instant now) {
    // A picture that VP8 or VP9 dropped has not been seen at all, so it needs the refreshes most.
    const bool armed = outcome == FrameOutcome::Sent || (outcome == FrameOutcome::Dropped && prask::is_vpx(codec_));
    still_ = {.armed = armed};
    if (armed) failures_ = 0;
    last_at_ = now;
}

bool StaticRefresh::is_due(float quality, Duration frame_interval, Instant now) {
    still_.target = std::max(still_.target, refresh_target(codec_, quality));
    const bool given_up = still_.misses >= MAX_MISSES || (prask::is_h26x(codec_) && failures_ >= MAX_H26X_FAILURES);
    if (!still_.armed || given_up || still_.refreshes >= still_.target) return false;

    const bool unhurried = prask::is_vpx(codec_) || still_.refreshes + still_.misses == 0;
    return now - last_at_ >= std::max(frame_interval, unhurried ? SETTLING_TIME : SHORTEST_INTERVAL);
}

void StaticRefresh::on_refreshed(bool converged, Instant now) {
    still_.refreshes = converged ? still_.target : still_.refreshes + 1;
    failures_ = 0;
    last_at_ = now;
}

unsigned StaticRefresh::on_failure(Instant now) {
    ++still_.misses;
    last_at_ = now;
    return ++failures_;
}

}  // namespace kelvoran::server::video_service
