#include "client/media/frame_timings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvoran::client {
namespace {

constexpr auto WINDOW = 1s;
constexpr std::int64_t LONGEST_SAMPLE_US = std::numeric_limits<std::uint32_t>::max();

void add(std::vector<std::uint32_t>& samples, std::optional<std::chrono::microseconds> sample) {
    if (sample) {
        samples.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(sample->count(), 0, LONGEST_SAMPLE_US)));
    }
}

double percentile_ms(const std::vector<std::uint32_t>& sorted, std::size_t percent) {
    return std::round(sorted[sorted.size() * percent / 100] / 100.0) / 10.0;
}

/// Leaves `samples` empty, with its capacity kept for the next window.
std::optional<Percentiles> take_percentiles(std::vector<std::uint32_t>& samples) {
    if (samples.empty()) {
        return std::nullopt;
    }
    std::ranges::sort(samples);
    const Percentiles percentiles{.p50 = percentile_ms(samples, 50), .p95 = percentile_ms(samples, 95)};
    samples.clear();
    return percentiles;
}

}  // namespace

std::optional<TimingReport> FrameTimings::record(const Sample& sample, Instant now) {
    add(decode_samples_, sample.decode);
    add(host_samples_, sample.host);
    add(e2e_samples_, sample.e2e);
    if (!window_start_) {
        window_start_ = now;
    }
    if (now - *window_start_ < WINDOW) {
        return std::nullopt;
    }
    window_start_ = now;
    return TimingReport{
        .frames = decode_samples_.size(),
        .decode = take_percentiles(decode_samples_),
        .host = take_percentiles(host_samples_),
        .e2e = take_percentiles(e2e_samples_),
    };
}

std::chrono::microseconds end_to_end_latency(std::int64_t host_time_ms, std::int64_t clock_offset_ms,
                                             std::int64_t now_ms) {
    const __int128 latency_us = (__int128{now_ms} - host_time_ms - clock_offset_ms) * 1000;
    return std::chrono::microseconds(static_cast<std::int64_t>(std::clamp<__int128>(latency_us, 0, LONGEST_SAMPLE_US)));
}

}  // namespace kelvoran::client
