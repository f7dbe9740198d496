// The datagrams of an endpoint: a header that names the connection and what is meant, then KCP segments or nothing.
#pragma once

#include <cstdint>

#include "rt/prelude.h"

namespace korvil {

/// The same at both ends of a connection: source and destination are never swapped.
struct ConnId {
    std::uint32_t conv = 0;
    std::uint32_t src_session_id = 0;
    std::uint32_t dst_session_id = 0;

    auto operator<=>(const ConnId&) const = default;
};

using KcpPacketHeaderFlags = std::uint8_t;

namespace flag {
inline constexpr KcpPacketHeaderFlags SYN = 0x01;
inline constexpr KcpPacketHeaderFlags ACK = 0x02;
inline constexpr KcpPacketHeaderFlags FIN = 0x04;
inline constexpr KcpPacketHeaderFlags DATA = 0x08;
inline constexpr KcpPacketHeaderFlags RST = 0x10;
inline constexpr KcpPacketHeaderFlags PING = 0x20;
/// Added to the flags of the probe that it answers.
inline constexpr KcpPacketHeaderFlags PONG = 0x40;
}  // namespace flag

struct KcpPacket {
    static constexpr std::size_t HEADER_SIZE = 14;

    ConnId id{};
    KcpPacketHeaderFlags flag = 0;
    /// Means nothing to us, but an answer to a probe gives it back as it came.
    std::uint8_t reserved = 0;
    ByteView payload{};

    bool has(KcpPacketHeaderFlags bit) const { return (flag & bit) != 0; }
};

/// Nothing if `datagram` is too short for a header. The payload points into it.
std::optional<KcpPacket> parse_packet(ByteView datagram);

void append_packet(Bytes& to, const KcpPacket& packet);

}  // namespace korvil

template <>
struct fmt::formatter<korvil::ConnId> : formatter<std::string_view> {
    format_context::iterator format(const korvil::ConnId& id, format_context& out) const;
};
