// The unit of the KCP protocol, as it is on the wire. A datagram holds one or more of them, back to back.
#pragma once

#include <cstdint>

#include "rt/prelude.h"

namespace korvil {

enum class Command : std::uint8_t { Data = 81, Ack = 82, WindowAsk = 83, WindowTell = 84 };

struct Segment {
    static constexpr std::size_t HEADER_SIZE = 24;

    std::uint32_t conv = 0;
    Command cmd = Command::Data;
    /// How many more fragments of the same message follow. A byte stream has no messages, and sends 0.
    std::uint8_t frg = 0;
    /// How many segments, from `una` on, the sender has room for.
    std::uint16_t wnd = 0;
    /// The sender's clock in milliseconds. An acknowledgement echoes that of the data.
    std::uint32_t ts = 0;
    std::uint32_t sn = 0;
    /// The sender has received every segment before this one.
    std::uint32_t una = 0;
    ByteView data{};
};

/// Takes one segment off the front of `bytes`. Its data points into them.
Result<Segment> take_segment(ByteView& bytes);

void append_segment(Bytes& to, const Segment& segment);

/// How far `later` is ahead of `earlier`. Sequence numbers and timestamps wrap, so only this compares them.
constexpr std::int32_t ahead_by(std::uint32_t later, std::uint32_t earlier) {
    return static_cast<std::int32_t>(later - earlier);
}

}  // namespace korvil
