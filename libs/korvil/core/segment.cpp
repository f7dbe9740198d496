#include "korvil/core/segment.h"

namespace korvil {

Result<Segment> take_segment(ByteView& bytes) {
    if (bytes.size() < Segment::HEADER_SIZE) return fail("truncated segment header");
    const char* header = bytes.data();
    const auto cmd = rt::load_le<std::uint8_t>(header + 4);
    if (Command{cmd} < Command::Data || Command{cmd} > Command::WindowTell) return fail("unknown command {}", cmd);
    const auto length = rt::load_le<std::uint32_t>(header + 20);
    if (length > bytes.size() - Segment::HEADER_SIZE) return fail("truncated segment data");

    const Segment segment{
        .conv = rt::load_le<std::uint32_t>(header),
        .cmd = Command{cmd},
        .frg = rt::load_le<std::uint8_t>(header + 5),
        .wnd = rt::load_le<std::uint16_t>(header + 6),
        .ts = rt::load_le<std::uint32_t>(header + 8),
        .sn = rt::load_le<std::uint32_t>(header + 12),
        .una = rt::load_le<std::uint32_t>(header + 16),
        .data = bytes.substr(Segment::HEADER_SIZE, length),
    };
    bytes.remove_prefix(Segment::HEADER_SIZE + length);
    return segment;
}

void append_segment(Bytes& to, const Segment& segment) {
    rt::append_le(to, segment.conv);
    rt::append_le(to, std::to_underlying(segment.cmd));
    rt::append_le(to, segment.frg);
    rt::append_le(to, segment.wnd);
    rt::append_le(to, segment.ts);
    rt::append_le(to, segment.sn);
    rt::append_le(to, segment.una);
    rt::append_le(to, static_cast<std::uint32_t>(segment.data.size()));
    to += segment.data;
}

}  // namespace korvil
