// KCP: a reliable, ordered stream of bytes over datagrams that may be lost, repeated or reordered.
//
// A plain object that is told the time. It has no tick: what can be sent is handed out as soon as it is asked for,
// and `next_wakeup` says when to ask again.
#pragma once

#include "korvil/core/receive_window.h"
#include "korvil/core/send_window.h"

namespace korvil {

class Kcp {
public:
    /// Both ends use the same `conv`. Timestamps count from `origin`.
    Kcp(std::uint32_t conv, const KcpConfig& config, Instant origin);

    /// Takes what there is room for, and counts it.
    std::size_t write(ByteView bytes) { return sending_.write(bytes); }
    bool is_writable() const { return sending_.is_writable(); }
    /// All that was written has been acknowledged.
    bool is_flushed() const { return sending_.is_empty(); }

    /// Moves bytes that have arrived in order to `into`, and counts them.
    std::size_t read(std::span<char> into);
    bool is_readable() const { return receiving_.is_readable(); }

    /// Takes the segments of one datagram. If any is malformed, none has an effect.
    Result<> input(ByteView datagram, Instant now);

    /// Appends the segments of one datagram to `out`. False if there is nothing to send.
    bool output(Bytes& out, Instant now);

    /// When `output` will next have something: `Instant::min()` if it has now, `Instant::max()` while idle.
    Instant next_wakeup() const;

private:
    struct Ack {
        std::uint32_t sn;
        std::uint32_t ts;
    };

    std::uint32_t clock(Instant now) const { return static_cast<std::uint32_t>(rt::to_millis(now - origin_)); }
    Result<> validate(ByteView datagram) const;
    void handle(const Segment& segment, Instant now);
    void run_timers(Instant now);
    void append(Bytes& out, Segment segment);

    std::uint32_t conv_;
    KcpConfig config_;
    Instant origin_;
    SendWindow sending_;
    ReceiveWindow receiving_;

    std::deque<Ack> acks_;
    bool tell_window_ = false;
    bool ask_window_ = false;
    std::uint16_t advertised_room_;
    /// Set while the peer's window is shut.
    std::optional<Instant> probe_at_;
    Duration probe_wait_{};
};

}  // namespace korvil
