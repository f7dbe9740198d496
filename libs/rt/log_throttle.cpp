#include "rt/log_throttle.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace rt {

std::optional<std::uint64_t> LogThrottle::due(Instant now) {
    const std::scoped_lock lock(mutex_);
    ++pending_;
    // `now` may lie before the last line: another thread can read the clock later and still take the lock first.
    if (last_emitted_ && std::max(now, *last_emitted_) - *last_emitted_ < spacing_) return std::nullopt;
    last_emitted_ = now;
    return std::exchange(pending_, 0);
}

std::string LogThrottle::suffix(std::uint64_t count) {
    return count > 1 ? fmt::format(" (x{})", count) : std::string();
}

}  // namespace rt
