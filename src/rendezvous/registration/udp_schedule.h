// When to register over UDP, and what the answers, or their absence, say about the server.
#pragma once

#include <cstdint>
#include <optional>

#include "rt/prelude.h"

namespace kelvoran::rendezvous {

/// Latencies are those of `Config::update_latency`: microseconds, or 0 when in doubt, or -1 when offline.
class UdpSchedule {
public:
    /// The public service is spared when it is slow; the user's own server is asked at a steady pace.
    enum class Retries { BackOff, Steady };

    /// A registration is to be sent now.
    struct Due {
        std::optional<std::int64_t> latency{};
        /// First look the server's name up again: it may have moved.
        bool resolve_again = false;
    };

    explicit UdpSchedule(Instant now) : last_resolve_at_(now) {}

    /// What it gives counts as sent at `now`.
    std::optional<Due> tick(Instant now, Retries retries);

    /// Gives the smoothed latency, when that has moved enough to be worth reporting.
    std::optional<std::int64_t> on_answer(Instant now);

private:
    static constexpr auto TIMEOUT_STEP = 3s;

    Due on_miss(Instant now, Retries retries);

    std::optional<Instant> last_response_at_;
    /// Of the registration that is still unanswered.
    std::optional<Instant> last_sent_at_;
    Instant last_resolve_at_;
    Duration response_timeout_ = TIMEOUT_STEP;
    std::int64_t missed_responses_ = 0;
    std::int64_t avg_latency_us_ = 0;
    std::int64_t reported_latency_us_ = 0;
};

}  // namespace kelvoran::rendezvous
