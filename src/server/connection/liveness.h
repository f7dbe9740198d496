// When a connection has gone quiet for too long.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "rt/prelude.h"

namespace kelvoran::server {

/// Notices a peer that is gone, and measures the delay to one that isn't, with one probe under way at a time.
class KeepAlive {
public:
    static constexpr Duration SILENCE_LIMIT = 30s;

    explicit KeepAlive(Instant now) : last_heard_(now) {}

    void on_packet(Instant now) { last_heard_ = now; }
    bool is_peer_lost(Instant now) const { return now - last_heard_ >= SILENCE_LIMIT; }

    void on_probe_sent(Instant now) { probe_sent_at_ = now; }
    /// How long the probe under way has been gone; nothing if there is none.
    std::optional<Duration> probe_age(Instant now) const {
        return probe_sent_at_ ? std::optional(now - *probe_sent_at_) : std::nullopt;
    }
    /// Gives the new delay, or nothing for an answer that nobody asked for.
    std::optional<Duration> on_probe_answered(Instant now) {
        const auto delay = probe_age(now);
        network_delay_ = delay.value_or(network_delay_);
        probe_sent_at_.reset();
        return delay;
    }
    Duration network_delay() const { return network_delay_; }

private:
    Instant last_heard_;
    std::optional<Instant> probe_sent_at_;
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
