// Loss repair by generic NACK (RFC 4585): what a receiver misses, how it asks, and what a sender keeps for it.
#pragma once

#include <bitset>
#include <optional>
#include <span>
#include <vector>

#include "rt/prelude.h"

namespace rtc {

/// An RTCP packet that asks `media_ssrc` for `sequences`, which are in ascending order.
Bytes write_nack(uint32_t sender_ssrc, uint32_t media_ssrc, std::span<const uint16_t> sequences);

/// What the NACKs in a compound RTCP packet ask of `media_ssrc`. Reading stops where the packet is malformed.
std::vector<uint16_t> parse_nacks(ByteView rtcp, uint32_t media_ssrc);

/// Which of the most recent packets have arrived.
class ReceiveLog {
public:
    static constexpr uint16_t SIZE = 128;

    void add(uint16_t sequence);

    /// The oldest first.
    std::vector<uint16_t> missing() const;
    bool is_complete() const { return missing_.none(); }

private:
    std::optional<uint16_t> highest_;
    /// Bit n stands for the packet n before the highest.
    std::bitset<SIZE> missing_;
};

/// The most recent packets, as they went out.
class SendHistory {
public:
    static constexpr uint16_t SIZE = 8192;

    void add(uint16_t sequence, Bytes packet);

    /// Null if it was never sent or has been forgotten.
    const Bytes* find(uint16_t sequence) const;

private:
    struct Entry {
        uint16_t sequence = 0;
        Bytes packet;
    };
    std::vector<Entry> entries_;
};

}  // namespace rtc
