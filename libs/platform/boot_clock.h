// A clock for silences that must count the time the machine spent asleep.
#pragma once

#include <chrono>

namespace platform {

/// The time since the machine started, its sleeps included, which `rt::Clock` leaves out: a peer unheard from across a
/// night's sleep has been silent for the night, not for the moments the machine was awake. Its durations are
/// `rt::Duration`.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

}  // namespace platform
