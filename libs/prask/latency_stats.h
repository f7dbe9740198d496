// How long a repeated step takes, summed up in the log every ten seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rt/prelude.h"

namespace prask {

/// Whole microseconds, held within what a 32-bit field can carry.
std::uint32_t saturating_micros(Duration duration);

class LatencyStats {
public:
    struct Summary {
        std::size_t count;
        std::uint32_t p50_us;
        std::uint32_t p95_us;
        std::uint32_t max_us;
    };

    /// `label` names the step and must outlive the object.
    explicit LatencyStats(std::string_view label) : label_(label) {}

    /// Adds a sample. The one that closes a window has the window logged, and gets its summary.
    std::optional<Summary> record(Duration latency, Instant now = Clock::now());

private:
    std::vector<std::uint32_t> samples_;
    std::optional<Instant> window_start_;
    std::string_view label_;
};

}  // namespace prask
