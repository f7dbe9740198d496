// The length prefix that turns a byte stream into packets, between peers and on the local channels alike.
//
// A header is one to four bytes, little-endian. Its low two bits count its own bytes after the first, and the other
// bits are the length of the payload.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>

#include "rt/prelude.h"

namespace vadro_common {

/// The longest payload that a header can announce.
inline constexpr std::size_t MAX_FRAME_LENGTH = 0x3FFFFFFF;

/// What sending a longer one fails with.
Error overflow_error();

/// What receiving a packet longer than the receiver takes fails with, on every transport: `message_size`.
Error too_long_error(std::string message);

inline constexpr std::size_t NO_PACKET_LIMIT = std::numeric_limits<std::size_t>::max();

/// Keeps no state between frames, so its settings may change at any time and apply to the next frame decoded.
struct BytesCodec {
    struct Frame {
        ByteView payload;
        /// The bytes that header and payload take up together.
        std::size_t length = 0;
    };

    /// The longest payload that `decode` accepts.
    std::size_t max_packet_length = NO_PACKET_LIMIT;
    /// No framing at all: a payload is sent as it is, and whatever has arrived is a frame.
    bool raw = false;

    /// What goes in front of a payload of `length` bytes; "Overflow" beyond `MAX_FRAME_LENGTH`.
    Result<Bytes> header(std::size_t length) const;

    /// Appends header and payload to `out`.
    Result<void> encode(ByteView payload, Bytes& out) const;

    /// The frame at the front of `received`, or nothing while it is incomplete. "Too big packet" comes as soon as the
    /// header is there.
    Result<std::optional<Frame>> decode(ByteView received) const;
};

}  // namespace vadro_common
