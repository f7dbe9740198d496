// Latency samples of a session's frames, summed up about once a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rt/prelude.h"

namespace kelvoran::client {

/// Milliseconds, rounded to one decimal.
struct Percentiles {
    double p50 = 0;
    double p95 = 0;

    bool operator==(const Percentiles&) const = default;
};

/// A kind of latency without samples in the window is absent.
struct TimingReport {
    std::size_t frames = 0;
    std::optional<Percentiles> decode;
    std::optional<Percentiles> host;
    std::optional<Percentiles> e2e;
};

class FrameTimings {
public:
    struct Sample {
        std::chrono::microseconds decode{};
        /// From capture to sending, where the host measured it.
        std::optional<std::chrono::microseconds> host{};
        /// From capture to the end of decoding, where the host's clock is known.
        std::optional<std::chrono::microseconds> e2e{};
    };

    /// Gives the report when this sample closes a window.
    std::optional<TimingReport> record(const Sample& sample, Instant now);

private:
    std::vector<std::uint32_t> host_samples_;
    std::vector<std::uint32_t> decode_samples_;
    std::vector<std::uint32_t> e2e_samples_;
    std::optional<Instant> window_start_;
};

/// The time from a frame's capture until `now_ms`, both wall-clock times on different machines. `clock_offset_ms` is
/// our clock minus the host's. The host chooses its numbers freely, so the result is clamped, never overflowed.
std::chrono::microseconds end_to_end_latency(std::int64_t host_time_ms, std::int64_t clock_offset_ms,
                                             std::int64_t now_ms);

}  // namespace kelvoran::client
