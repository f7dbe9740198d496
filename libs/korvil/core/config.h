// What can be tuned about a KCP connection. The two ends need not agree on any of it.
#pragma once

#include <cstdint>

#include "korvil/core/segment.h"

namespace korvil {

/// The defaults spend bandwidth to save time.
struct KcpConfig {
    /// The most bytes of segments in one datagram.
    std::size_t mtu = 1200;
    /// In segments.
    std::uint16_t snd_wnd = 1024;
    std::uint16_t rcv_wnd = 1024;
    /// Retransmission time-outs start lower and grow more slowly.
    bool nodelay = true;
    /// How long a peer that sends on a clock may sit on an acknowledgement.
    Duration interval = 10ms;
    /// A segment counts as lost once one that was sent this many places after it has arrived.
    std::uint32_t resend = 2;
    /// Slows down on loss, as TCP does.
    bool congestion_control = false;
    /// Where both directions start counting. The protocol says 0; another value lets a test reach the wrap.
    std::uint32_t first_sn = 0;

    /// The most data in one segment.
    std::size_t mss() const { return mtu - Segment::HEADER_SIZE; }
};

}  // namespace korvil
