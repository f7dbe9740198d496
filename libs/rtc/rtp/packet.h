// RTP packets (RFC 3550) with header extensions in both of their forms (RFC 8285).
#pragma once

#include <optional>
#include <vector>

#include "rt/prelude.h"

namespace rtc {

struct RtpExtension {
    uint8_t id = 0;
    /// At most `MAX_EXTENSION_SIZE` bytes.
    Bytes value;

    bool operator==(const RtpExtension&) const = default;
};

inline constexpr size_t MAX_EXTENSION_SIZE = 255;

struct RtpPacket {
    bool marker = false;
    uint8_t payload_type = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::vector<RtpExtension> extensions;
    Bytes payload;

    /// Null if the packet doesn't carry it.
    const Bytes* extension(uint8_t id) const;

    bool operator==(const RtpPacket&) const = default;
};

std::optional<RtpPacket> parse_rtp(ByteView bytes);

/// Uses the one-byte form of extensions when all of them fit it. `spare` bytes of capacity are left for a trailer.
Bytes write_rtp(const RtpPacket& packet, size_t spare = 0);

/// Tells RTCP from RTP where the two share a port (RFC 5761).
bool is_rtcp(ByteView bytes);

}  // namespace rtc
