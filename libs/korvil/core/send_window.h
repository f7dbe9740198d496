// The sending half of KCP: cuts bytes into segments, keeps them until they are acknowledged, and finds the lost ones.
//
// Every transmission has a serial number, and is lost when a later one has overtaken it. So a segment is sent again
// once for each loss however many acknowledgements tell of it, and nothing ever walks the whole window.
#pragma once

#include <deque>

#include "korvil/core/pace.h"

namespace korvil {

class SendWindow {
public:
    struct Piece {
        std::uint32_t sn;
        ByteView data;
    };

    explicit SendWindow(const KcpConfig& config);

    /// Takes what there is room for, and counts it.
    std::size_t write(ByteView bytes);
    bool is_writable() const { return segments_.size() < 2 * std::size_t{config_.snd_wnd}; }
    /// All that was written has been acknowledged.
    bool is_empty() const { return segments_.empty(); }

    /// The segment that should go out now: a lost one, else a new one if the windows allow it.
    std::optional<Piece> due() const;
    /// That segment has gone out, stamped `ts`.
    void mark_sent(std::uint32_t ts, Instant now);

    /// The peer has segment `sn`, from the transmission that was stamped `ts`. `clock` is the stamp of `now`.
    void acknowledge(std::uint32_t sn, std::uint32_t ts, std::uint32_t clock, Instant now);
    /// The peer has all before `una` and room for `wnd` more. Follows the acknowledgements of the same datagram.
    void acknowledge_before(std::uint32_t una, std::uint16_t wnd, Instant now);

    /// When to call `time_out`; `Instant::max()` while nothing is under way.
    Instant deadline() const;
    void time_out(Instant now);

    /// Data waits for the peer's window, and no acknowledgement is to come that would say when it opens.
    bool is_shut_out() const { return !segments_.empty() && sent_ == 0 && remote_window_ == 0; }

    const RetransmitTimeout& timeout() const { return timeout_; }

private:
    struct Outgoing {
        Bytes data;
        /// Of its latest transmission.
        std::uint64_t serial = 0;
        std::uint32_t ts = 0;
        bool resent = false;
        bool acknowledged = false;
    };

    struct Transmission {
        std::uint32_t sn;
        std::uint64_t serial;
        Instant at;
    };

    Outgoing* unacknowledged(std::uint32_t sn);
    bool may_send_new() const;
    void mark_delivered(Outgoing& segment, Instant now);
    void give_up_oldest();
    void forget_delivered();

    KcpConfig config_;
    RetransmitTimeout timeout_;
    CongestionWindow congestion_;

    /// From `una_` on. The first `sent_` of them have been sent, and `in_flight_` of those aren't acknowledged.
    std::deque<Outgoing> segments_;
    std::uint32_t una_;
    std::size_t sent_ = 0;
    std::size_t in_flight_ = 0;

    /// Oldest first. The front of each of these two is never a segment that has been acknowledged.
    std::deque<Transmission> under_way_;
    std::deque<std::uint32_t> lost_;

    std::uint64_t last_serial_ = 0;
    std::uint64_t highest_delivered_ = 0;
    /// Losses up to this serial belong to congestion that has been answered.
    std::uint64_t recovering_until_ = 0;
    /// The last delivery or time-out.
    Instant timer_start_{};

    std::uint32_t remote_una_;
    /// Until the peer tells, the least that the protocol lets it have.
    std::uint16_t remote_window_ = 128;
};

}  // namespace korvil
