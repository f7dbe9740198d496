// Timers as sources for `select`. They are plain values that belong to one task and hold no system resource.
#pragma once

#include "rt/select.h"

namespace rt {

/// Fires once. Until it is set, and after it has fired, it is never ready.
class Deadline {
public:
    Deadline() = default;
    explicit Deadline(Instant at) : at_(at) {}

    static Deadline after(Duration delay) { return Deadline(Clock::now() + delay); }

    bool is_set() const { return at_ != Instant::max(); }

    std::optional<Tick> take() {
        if (!is_set() || Clock::now() < at_) return std::nullopt;
        at_ = Instant::max();
        return Tick{};
    }

    void watch(const Waker& waker) const { waker.wake_at(at_); }

private:
    Instant at_ = Instant::max();
};

/// Fires every `period`, the first time at once unless told otherwise. Ticks missed meanwhile are dropped.
class Interval {
public:
    explicit Interval(Duration period, Instant first = Clock::now()) : period_(period), next_(first) {}

    /// The first tick comes after one period.
    static Interval delayed(Duration period) { return Interval(period, Clock::now() + period); }

    Duration period() const { return period_; }

    /// Puts the next tick one period from now.
    void reset() { next_ = Clock::now() + period_; }

    std::optional<Tick> take() {
        const auto now = Clock::now();
        if (now < next_) return std::nullopt;
        next_ = next_ + period_ > now ? next_ + period_ : now + period_;
        return Tick{};
    }

    void watch(const Waker& waker) const { waker.wake_at(next_); }

private:
    Duration period_;
    Instant next_;
};

}  // namespace rt
