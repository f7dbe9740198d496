// A rate limit for log lines that would otherwise repeat with every frame or packet.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "rt/clock.h"

namespace rt {

/// Lets one line through per `spacing` and counts the rest. Any thread may use it.
class LogThrottle {
public:
    constexpr explicit LogThrottle(Duration spacing) : spacing_(spacing) {}

    /// Counts one occurrence. If the line is due, returns how many occurrences it stands for, this one included.
    std::optional<std::uint64_t> due(Instant now = Clock::now());

    /// What ends a line that stands for `count` occurrences: " (x3)", or nothing for a single one.
    static std::string suffix(std::uint64_t count);

private:
    std::mutex mutex_;
    Duration spacing_;
    std::uint64_t pending_ = 0;
    std::optional<Instant> last_emitted_;
};

}  // namespace rt
