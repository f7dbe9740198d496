// What a sender learns about the path: how long to wait for an answer, and how much the path can carry.
#pragma once

#include <algorithm>

#include "korvil/core/config.h"

namespace korvil {

/// The retransmission time-out, from the smoothed round trip and its variation (RFC 6298).
class RetransmitTimeout {
public:
    explicit RetransmitTimeout(const KcpConfig& config)
        : floor_(config.nodelay ? 30ms : 100ms), slack_(config.interval), gentle_(config.nodelay) {}

    Duration get() const { return timeout_; }

    void sample(Duration round_trip) {
        if (smoothed_) {
            variation_ = (3 * variation_ + std::chrono::abs(round_trip - *smoothed_)) / 4;
            smoothed_ = (7 * *smoothed_ + round_trip) / 8;
        } else {
            variation_ = round_trip / 2;
            smoothed_ = round_trip;
        }
        timeout_ = std::clamp(*smoothed_ + std::max(slack_, 4 * variation_), floor_, CEILING);
    }

    /// The wait that follows one of `wait` that was in vain.
    Duration after(Duration wait) const {
        return std::max(timeout_, std::min(gentle_ ? wait * 3 / 2 : wait * 2, LONGEST_BACKOFF));
    }

    void back_off() { timeout_ = after(timeout_); }

private:
    static constexpr Duration CEILING = 60s;
    /// Little is sent on a time-out, so it can be tried often: a session comes back soon after its network does.
    static constexpr Duration LONGEST_BACKOFF = 1s;

    Duration floor_;
    Duration slack_;
    bool gentle_;
    std::optional<Duration> smoothed_;
    Duration variation_{};
    Duration timeout_ = 200ms;
};

/// Slow start, then additive increase and multiplicative decrease. Counts segments.
class CongestionWindow {
public:
    explicit CongestionWindow(std::size_t limit) : limit_(limit), threshold_(limit) {}

    std::size_t size() const { return size_; }

    void on_delivery() {
        if (size_ >= limit_) return;
        if (size_ >= threshold_ && ++delivered_ < size_) return;
        delivered_ = 0;
        ++size_;
    }

    void on_loss(std::size_t in_flight) {
        threshold_ = std::max<std::size_t>(std::min(size_, in_flight) / 2, 2);
        size_ = threshold_;
        delivered_ = 0;
    }

    void on_timeout() { size_ = 1; }

private:
    std::size_t limit_;
    std::size_t threshold_;
    std::size_t size_ = 4;
    std::size_t delivered_ = 0;
};

}  // namespace korvil
