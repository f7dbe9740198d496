#include "korvil/packet.h"

namespace korvil {

std::optional<KcpPacket> parse_packet(ByteView datagram) {
    if (datagram.size() < KcpPacket::HEADER_SIZE) return std::nullopt;
    const char* header = datagram.data();
    return KcpPacket{
        .id = {.conv = rt::load_le<std::uint32_t>(header),
               .src_session_id = rt::load_le<std::uint32_t>(header + 4),
               .dst_session_id = rt::load_le<std::uint32_t>(header + 8)},
        .flag = rt::load_le<KcpPacketHeaderFlags>(header + 12),
        .reserved = rt::load_le<std::uint8_t>(header + 13),
        .payload = datagram.substr(KcpPacket::HEADER_SIZE),
    };
}

void append_packet(Bytes& to, const KcpPacket& packet) {
    rt::append_le(to, packet.id.conv);
    rt::append_le(to, packet.id.src_session_id);
    rt::append_le(to, packet.id.dst_session_id);
    rt::append_le(to, packet.flag);
    rt::append_le(to, packet.reserved);
    to += packet.payload;
}

}  // namespace korvil

auto fmt::formatter<korvil::ConnId>::format(const korvil::ConnId& id, format_context& out) const
    -> format_context::iterator {
    return fmt::format_to(out.out(), "ConnId {{ conv: {}, src_session_id: {}, dst_session_id: {} }}", id.conv,
                          id.src_session_id, id.dst_session_id);
}
