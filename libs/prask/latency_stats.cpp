#include "prask/latency_stats.h"

#include <algorithm>
#include <limits>

namespace prask {
namespace {

constexpr std::chrono::seconds WINDOW{10};

}  // namespace

std::uint32_t saturating_micros(Duration duration) {
    const std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(micros, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<LatencyStats::Summary> LatencyStats::record(Duration latency, Instant now) {
    if (!window_start_) window_start_ = now;
    samples_.push_back(saturating_micros(latency));
    if (now - *window_start_ < WINDOW) return std::nullopt;

    std::ranges::sort(samples_);
    const auto percentile = [&](std::size_t percent) { return samples_[samples_.size() * percent / 100]; };
    const Summary summary{
        .count = samples_.size(), .p50_us = percentile(50), .p95_us = percentile(95), .max_us = samples_.back()};
    samples_.clear();
    window_start_ = now;

    LOG_INFO("{} over {}s: n={} p50={:.2f}ms p95={:.2f}ms max={:.2f}ms", label_, WINDOW.count(), summary.count,
             summary.p50_us / 1000.0, summary.p95_us / 1000.0, summary.max_us / 1000.0);
    return summary;
}

}  // namespace prask
