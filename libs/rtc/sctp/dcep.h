// The messages that open a data channel in band (RFC 8832).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "rt/prelude.h"

namespace rtc {

struct ChannelOpen {
    std::string label;
    /// Ordered, and without a limit on retransmissions or lifetime.
    bool reliable = true;
};

struct ChannelAck {};

using ChannelControl = std::variant<ChannelOpen, ChannelAck>;

std::optional<ChannelControl> parse_channel_control(ByteView bytes);

/// For an ordered, reliable channel.
Bytes write_channel_open(std::string_view label);
Bytes write_channel_ack();

}  // namespace rtc
