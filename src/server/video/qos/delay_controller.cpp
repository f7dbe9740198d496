#include "server/video/qos/delay_controller.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "server/video/qos/user_quality.h"

namespace kelvoran::server {
namespace {

constexpr std::uint32_t SHORTEST_DELAY_MS = 10;
constexpr std::uint32_t CALM_MS = 50;
constexpr std::uint32_t SEVERE_MS = 600;
constexpr std::uint32_t COLLAPSE_MS = 1000;

constexpr unsigned LOWEST_FPS = 5;
/// How many reports of a kind make a trend.
constexpr unsigned TREND = 3;
/// For this many reports after a return to the ceiling, trouble means that the ceiling was too high.
constexpr unsigned CEILING_PROBATION = 5;
/// How many bad reports a lowered bit rate gets to take effect.
constexpr unsigned REDUCTION_PATIENCE = 2;

struct FpsBand {
    unsigned low;
    unsigned high;
};

FpsBand band_for(float quality) {
    if (quality < UserQuality::BALANCED_RATIO) return {12, 24};
    return quality < UserQuality::BEST_RATIO ? FpsBand{10, 20} : FpsBand{8, 16};
}

void count_up_to(unsigned& count, unsigned limit) {
    count = std::min(count + 1, limit);
}

/// True for every third call.
bool completes_trend(unsigned& count) {
    count = (count + 1) % TREND;
    return count == 0;
}

unsigned troubled_fps(unsigned current, std::uint32_t excess, unsigned low) {
    constexpr std::uint32_t TROUBLE_MS = DelayController::TROUBLE_MS;
    const auto slowed =
        static_cast<unsigned>(std::ceil(static_cast<float>(current) / (static_cast<float>(excess) / TROUBLE_MS)));
    const unsigned below_band = low * TROUBLE_MS / excess;
    if (excess < 200) return std::max(slowed, low);
    if (excess < 300) return std::min(slowed, low);
    return excess < SEVERE_MS ? below_band : std::min(slowed, below_band);
}

}  // namespace

void BaseDelay::add(std::uint32_t delay_ms) {
    constexpr std::size_t WINDOW = 20;
    constexpr std::uint64_t STEADY_MS = 10;
    constexpr std::uint32_t LARGEST_STEP_MS = 50;

    window_.push_back(delay_ms);
    if (window_.size() > WINDOW) window_.pop_front();
    base_ = std::min(delay_ms, base_.value_or(delay_ms));
    if (window_.size() < WINDOW) return;

    // A floor that is higher but no longer rising is a longer path, not a growing queue.
    const auto middle = window_.begin() + WINDOW / 2;
    const std::uint32_t older = *std::min_element(window_.begin(), middle);
    const std::uint32_t newer = *std::min_element(middle, window_.end());
    const std::uint32_t gap = excess(std::min(older, newer));
    if (newer <= older + STEADY_MS && gap > 0) *base_ += std::clamp(gap / 2, 1u, LARGEST_STEP_MS);
}

void DelayController::add_sample(std::uint32_t delay_ms) {
    recent_.push_back(delay_ms);
    if (recent_.size() > 2) recent_.pop_front();
}

std::uint32_t DelayController::mean_excess() const {
    if (recent_.empty()) return TROUBLE_MS;
    return base_.excess(std::midpoint(std::ranges::min(recent_), std::ranges::max(recent_)));
}

bool DelayController::on_delay(std::uint32_t delay_ms, const Limits& limits) {
    delay_ms = std::max(delay_ms, SHORTEST_DELAY_MS);
    overdue_count_ = 0;
    was_braked_ = std::exchange(braked_fps_, std::nullopt).has_value();

    const std::uint32_t previous_excess = mean_excess();
    if (!was_braked_) base_.add(delay_ms);
    add_sample(delay_ms);

    const unsigned current = current_fps(limits.highest_fps);
    const unsigned band = band_fps(current, previous_excess, limits);
    const std::uint32_t excess = base_.excess(delay_ms);
    if (ceiling_watch_) count_up_to(*ceiling_watch_, CEILING_PROBATION + 1);

    const unsigned proposed = excess < TROUBLE_MS ? after_good_report(current, band)
                                                  : after_bad_report(current, band, excess, limits.reduce_possible);
    fps_ = std::clamp(with_slow_start(current, proposed, excess, limits.highest_fps), 1u, limits.highest_fps);
    return limits.reduce_possible && bad_count_ > 1 && !reduced_;
}

unsigned DelayController::band_fps(unsigned current, std::uint32_t previous_excess, const Limits& limits) {
    const auto [low, high] = band_for(limits.quality);
    const std::uint32_t excess = std::max(mean_excess(), SHORTEST_DELAY_MS);

    unsigned fps = current;
    if (excess >= TROUBLE_MS) {
        steady_count_ = 0;
        fps = troubled_fps(current, excess, low);
    } else {
        const bool calm = excess < CALM_MS;
        const bool easing = excess < 2 * CALM_MS && excess < previous_excess;
        if (calm && completes_trend(calm_count_)) {
            fps += 5;
        } else if ((calm || easing) && current < high) {
            fps += 1;
        }
        fps = std::max(fps, low) + (completes_trend(steady_count_) ? 1 : 0);
    }
    if (excess > CALM_MS) calm_count_ = 0;
    if (limits.reduce_possible) fps = std::max(fps, low);
    return std::max(fps, std::min(limits.highest_fps, LOWEST_FPS));
}

unsigned DelayController::after_good_report(unsigned current, unsigned band) {
    bad_count_ = 0;
    bad_streak_ = 0;
    reduced_.reset();
    count_up_to(good_count_, TREND);

    const bool below_ceiling = ceiling_fps_ > current;
    if (below_ceiling && good_count_ > 1) {
        ceiling_watch_ = 0;
        return std::max(*std::exchange(ceiling_fps_, std::nullopt), band);
    }
    if (good_count_ == TREND) {
        ceiling_fps_.reset();
        return std::max(current + std::max(current / 5, 2u), band);
    }
    return current + std::max(current / 10, 1u);
}

unsigned DelayController::after_bad_report(unsigned current, unsigned band, std::uint32_t excess,
                                           bool reduce_possible) {
    count_up_to(bad_count_, TREND);
    count_up_to(bad_streak_, TREND);
    if (reduced_) count_up_to(*reduced_, REDUCTION_PATIENCE);

    const bool on_probation = ceiling_watch_ && *ceiling_watch_ <= CEILING_PROBATION;
    const bool severe = on_probation && excess >= SEVERE_MS;
    if (severe || (on_probation && bad_count_ == TREND)) {
        ceiling_fps_ = current - current / 4;
        ceiling_watch_.reset();
    }

    const bool urgent = severe || excess >= COLLAPSE_MS;
    const bool lasting = bad_streak_ == TREND && (!reduce_possible || reduced_ == REDUCTION_PATIENCE);
    if (band >= current || was_braked_ || !(urgent || lasting)) return current;

    begin_trouble(current);
    return std::max(current - std::max(current / (urgent ? 2 : 5), 1u), band);
}

void DelayController::begin_trouble(unsigned current) {
    good_count_ = 0;
    bad_streak_ = 0;
    slow_start_ = SlowStart::Over;
    if (!ceiling_fps_) ceiling_fps_ = current;
}

/// Until a new viewer's link shows the first strain, every second report doubles the rate.
unsigned DelayController::with_slow_start(unsigned current, unsigned proposed, std::uint32_t excess,
                                          unsigned highest_fps) {
    if (current >= highest_fps || excess >= CALM_MS || was_braked_) slow_start_ = SlowStart::Over;
    if (slow_start_ != SlowStart::HalfWay) {
        if (slow_start_ == SlowStart::Armed) slow_start_ = SlowStart::HalfWay;
        return proposed;
    }
    const unsigned doubled = std::max(2 * current, proposed);
    slow_start_ = doubled >= highest_fps ? SlowStart::Over : SlowStart::Armed;
    return doubled;
}

void DelayController::on_overdue(Duration elapsed, unsigned highest_fps) {
    count_up_to(overdue_count_, TREND);
    add_sample(static_cast<std::uint32_t>(rt::to_millis(elapsed)));
    if (!braked_fps_) {
        braked_fps_ = current_fps(highest_fps);
        begin_trouble(*braked_fps_);
    }
    // Half the rate for every further second of silence.
    const auto halvings = std::min<std::int64_t>(elapsed / 1s - 1, 5);
    const unsigned braked = std::clamp(*braked_fps_ >> halvings, std::min(highest_fps, LOWEST_FPS), highest_fps);
    fps_ = std::min(fps_.value_or(*braked_fps_), braked);
}

float DelayController::reduction() const {
    const std::uint32_t excess = mean_excess();
    const bool lasting = bad_count_ == TREND;
    if (excess < 200) return 0.95f;
    if (excess < 300) return 0.9f;
    if (excess < 500) return lasting ? 0.7f : 0.85f;
    return lasting ? 0.5f : 0.8f;
}

void DelayController::on_ratio_step(bool lowered) {
    if (!reduced_) reduced_ = lowered ? 0 : REDUCTION_PATIENCE;
}

std::string DelayController::describe(std::uint32_t delay_ms) const {
    delay_ms = std::max(delay_ms, SHORTEST_DELAY_MS);
    return fmt::format("delay={} base={} excess={} avg={} bad={} good={} braked={} fps={}", delay_ms, base_.ms(),
                       base_.excess(delay_ms), std::max(mean_excess(), SHORTEST_DELAY_MS), bad_count_, good_count_,
                       was_braked_, fps_.value_or(0));
}

}  // namespace kelvoran::server
