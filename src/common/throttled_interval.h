// A periodic timer for `rt::select` loops whose ticks never bunch up.
#pragma once

#include <optional>

#include "rt/prelude.h"
#include "rt/timer.h"

namespace kelvoran {

/// A plain interval keeps to its schedule, so a tick taken late is followed closely by the next. This one swallows a
/// tick that comes less than 0.9 of the period after the last one it delivered.
class ThrottledInterval {
public:
    explicit ThrottledInterval(rt::Interval timer) : timer_(timer), min_gap_(timer.period() - timer.period() / 10) {}

    /// The first tick comes at once.
    explicit ThrottledInterval(Duration period) : ThrottledInterval(rt::Interval(period)) {}

    Duration period() const { return timer_.period(); }

    /// Waits for the next tick, outside a `select`.
    Task<Instant> tick() { return rt::next(*this); }

    std::optional<Instant> take() {
        if (!timer_.take()) return std::nullopt;
        const Instant now = Clock::now();
        if (now < next_allowed_) return std::nullopt;
        next_allowed_ = now + min_gap_;
        return now;
    }

    void watch(const rt::Waker& waker) const { timer_.watch(waker); }

private:
    rt::Interval timer_;
    Duration min_gap_;
    Instant next_allowed_ = Instant::min();
};

}  // namespace kelvoran
