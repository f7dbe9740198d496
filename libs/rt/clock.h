// Time: the monotonic clock for every decision, the calendar only for what is stored or sent.
#pragma once

#include <chrono>
#include <cstdint>

namespace rt {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

/// Whole milliseconds, rounded toward zero.
template <class Rep, class Period>
constexpr int64_t to_millis(std::chrono::duration<Rep, Period> duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

template <class Rep, class Period>
constexpr int64_t to_micros(std::chrono::duration<Rep, Period> duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

inline int64_t unix_micros() {
    return to_micros(std::chrono::system_clock::now().time_since_epoch());
}

inline int64_t unix_millis() {
    return unix_micros() / 1'000;
}

inline int64_t unix_seconds() {
    return unix_micros() / 1'000'000;
}

}  // namespace rt
