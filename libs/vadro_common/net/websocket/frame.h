// The frames of RFC 6455, as a client writes and reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "rt/prelude.h"

namespace vadro_common::websocket {

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct Frame {
    Opcode opcode = Opcode::Binary;
    /// Whether it is the last frame of its message.
    bool final = true;
    ByteView payload;
    /// The bytes that header and payload take up together.
    std::size_t length = 0;
};

/// Masks `payload` in place with a fresh key, and returns the header that makes it one whole message.
Bytes mask_frame(Opcode opcode, Bytes& payload);

/// The server's frame at the front of `received`, or nothing while it is incomplete.
Result<std::optional<Frame>> decode_frame(ByteView received, std::size_t max_payload);

}  // namespace vadro_common::websocket
