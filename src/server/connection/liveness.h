// When a connection has gone quiet for too long.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "platform/boot_clock.h"
#include "rt/prelude.h"

namespace kelvoran::server {

/// Told the time of a clock that counts the machine's sleeps too.
using BootInstant = platform::BootClock::time_point;

/// Notices a peer that is gone, and measures the delay to one that isn't, with one probe under way at a time.
class KeepAlive {
public:
    static constexpr Duration SILENCE_LIMIT = 30s;

    explicit KeepAlive(BootInstant now) : last_heard_(now) {}

    /// False for a packet that comes once the peer counts as lost. Such a peer has been given up, however the check
    /// and the packet happened to meet, and what it sent, kept for it while this machine slept or stood still, is
    /// stale: keys typed into a session that its user saw end must not land.
    [[nodiscard]] bool on_packet(BootInstant now) {
        if (is_peer_lost(now)) return false;
        last_heard_ = now;
        return true;
    }
    bool is_peer_lost(BootInstant now) const { return silence(now) >= SILENCE_LIMIT; }
    Duration silence(BootInstant now) const { return now - last_heard_; }

    void on_probe_sent(BootInstant now) { probe_sent_at_ = now; }
    /// How long the probe under way has been gone; nothing if there is none.
    std::optional<Duration> probe_age(BootInstant now) const {
        return probe_sent_at_ ? std::optional(now - *probe_sent_at_) : std::nullopt;
    }
    /// Gives the new delay, or nothing for an answer that nobody asked for.
    std::optional<Duration> on_probe_answered(BootInstant now) {
        const auto delay = probe_age(now);
        network_delay_ = delay.value_or(network_delay_);
        probe_sent_at_.reset();
        return delay;
    }
    Duration network_delay() const { return network_delay_; }

private:
    BootInstant last_heard_;
    std::optional<BootInstant> probe_sent_at_;
    Duration network_delay_{};
};

/// Notices a peer whose user has walked away.
class IdleLimit {
public:
    /// Without a limit the peer may idle for ever.
    IdleLimit(std::optional<std::chrono::minutes> limit, Instant now) : limit_(limit), last_active_(now) {}

    /// What the user's options ask for.
    static std::optional<std::chrono::minutes> configured();

    void on_activity(Instant now) { last_active_ = now; }
    bool is_exceeded(Instant now) const {
        return limit_ && std::chrono::floor<std::chrono::seconds>(now - last_active_) > *limit_;
    }

private:
    std::optional<std::chrono::minutes> limit_;
    Instant last_active_;
};

}  // namespace kelvoran::server
