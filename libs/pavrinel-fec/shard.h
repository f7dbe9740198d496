// A frame as datagrams. It is cut into data shards of one size, consecutive runs of which form groups; each group adds
// parity shards, and each shard travels behind a header that says where it belongs.
#pragma once

#include <optional>
#include <vector>

#include "rt/prelude.h"

namespace fec {

/// Counts a connection's frames from 0, and wraps.
using FrameNumber = std::uint32_t;

constexpr bool is_after(FrameNumber a, FrameNumber b) {
    return static_cast<std::int32_t>(a - b) > 0;
}

inline constexpr std::size_t HEADER_SIZE = 20;

/// On the wire the fields stand in this order, big-endian, followed by the payload's length in 16 bits.
struct ShardHeader {
    FrameNumber frame = 0;
    std::uint32_t frame_length = 0;
    /// Where the group's data begins in the frame.
    std::uint32_t group_offset = 0;
    std::uint8_t group = 0;
    std::uint8_t group_count = 0;
    /// Within the group: data shards first, then parity shards.
    std::uint8_t index = 0;
    std::uint8_t data_count = 0;
    std::uint8_t parity_count = 0;
    /// Bit 0 of a byte of flags.
    bool keyframe = false;

    std::size_t shard_count() const { return std::size_t{data_count} + parity_count; }
};

struct Shard {
    ShardHeader header;
    ByteView payload;
};

/// Nothing unless the header agrees with itself and with the datagram's length.
std::optional<Shard> parse_shard(ByteView datagram);

/// The header, and then `payload` filled up with zeros to `size` bytes.
Bytes write_shard(const ShardHeader& header, ByteView payload, std::uint16_t size);

struct Protection {
    /// At least 1.
    std::uint16_t shard_size = 0;
    /// Parity shards for every hundred data shards, rounded up in each group.
    std::uint8_t parity_percent = 0;
};

/// The frame's datagrams in the order of sending, or none if it would take more than 255 groups.
std::vector<Bytes> cut_frame(FrameNumber number, ByteView frame, Protection protection);

}  // namespace fec
