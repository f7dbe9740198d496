#include "rtc/rtp/packet.h"

#include <algorithm>

#include "rtc/reader.h"

namespace rtc {
namespace {

constexpr size_t HEADER_SIZE = 12;
constexpr uint8_t VERSION_MASK = 0xC0;
constexpr uint8_t VERSION_2 = 0x80;
constexpr uint8_t HAS_PADDING = 0x20;
constexpr uint8_t HAS_EXTENSIONS = 0x10;
constexpr uint8_t CSRC_COUNT_MASK = 0x0F;
constexpr uint8_t MARKER = 0x80;

constexpr uint16_t ONE_BYTE_PROFILE = 0xBEDE;
constexpr uint16_t TWO_BYTE_PROFILE = 0x1000;
constexpr uint16_t TWO_BYTE_PROFILE_MASK = 0xFFF0;
constexpr uint8_t ONE_BYTE_STOP_ID = 15;
constexpr size_t ONE_BYTE_MAX_SIZE = 16;

std::optional<std::vector<RtpExtension>> parse_extensions(uint16_t profile, ByteView block) {
    std::vector<RtpExtension> extensions;
    const bool one_byte = profile == ONE_BYTE_PROFILE;
    if (!one_byte && (profile & TWO_BYTE_PROFILE_MASK) != TWO_BYTE_PROFILE) return extensions;

    Reader reader(block);
    while (!reader.at_end()) {
        const uint8_t first = reader.u8();
        const uint8_t id = one_byte ? first >> 4 : first;
        if (id == 0) continue;
        if (one_byte && id == ONE_BYTE_STOP_ID) break;
        const size_t size = one_byte ? (first & 0x0F) + 1 : reader.u8();
        extensions.push_back({id, Bytes(reader.bytes(size))});
    }
    if (!reader.ok()) return std::nullopt;
    return extensions;
}

bool fits_one_byte_form(const RtpExtension& extension) {
    return extension.id < ONE_BYTE_STOP_ID && !extension.value.empty() && extension.value.size() <= ONE_BYTE_MAX_SIZE;
}

Bytes write_extensions(const std::vector<RtpExtension>& extensions) {
    if (extensions.empty()) return {};
    const bool one_byte = std::ranges::all_of(extensions, fits_one_byte_form);

    Bytes block;
    rt::append_be(block, one_byte ? ONE_BYTE_PROFILE : TWO_BYTE_PROFILE);
    rt::append_be(block, uint16_t{0});
    for (const auto& [id, value] : extensions) {
        if (one_byte) {
            block += static_cast<char>(id << 4 | (value.size() - 1));
        } else {
            block += {static_cast<char>(id), static_cast<char>(value.size())};
        }
        block += value;
    }
    block.resize((block.size() + 3) / 4 * 4);
    rt::store_be(&block[2], static_cast<uint16_t>(block.size() / 4 - 1));
    return block;
}

}  // namespace

const Bytes* RtpPacket::extension(uint8_t id) const {
    const auto found = std::ranges::find(extensions, id, &RtpExtension::id);
    return found == extensions.end() ? nullptr : &found->value;
}

std::optional<RtpPacket> parse_rtp(ByteView bytes) {
    Reader reader(bytes);
    const uint8_t flags = reader.u8();
    const uint8_t type = reader.u8();
    RtpPacket packet{.marker = (type & MARKER) != 0,
                     .payload_type = static_cast<uint8_t>(type & ~MARKER),
                     .sequence = reader.u16(),
                     .timestamp = reader.u32(),
                     .ssrc = reader.u32()};
    reader.skip(4 * size_t(flags & CSRC_COUNT_MASK));

    if (flags & HAS_EXTENSIONS) {
        const uint16_t profile = reader.u16();
        auto extensions = parse_extensions(profile, reader.bytes(4 * size_t{reader.u16()}));
        if (!extensions) return std::nullopt;
        packet.extensions = std::move(*extensions);
    }

    ByteView payload = reader.rest();
    if (!reader.ok() || (flags & VERSION_MASK) != VERSION_2) return std::nullopt;
    if (flags & HAS_PADDING) {
        const size_t padding = static_cast<uint8_t>(bytes.back());
        if (padding == 0 || padding > payload.size()) return std::nullopt;
        payload.remove_suffix(padding);
    }
    packet.payload = payload;
    return packet;
}

Bytes write_rtp(const RtpPacket& packet, size_t spare) {
    const Bytes extensions = write_extensions(packet.extensions);
    Bytes bytes;
    bytes.reserve(HEADER_SIZE + extensions.size() + packet.payload.size() + spare);
    bytes += static_cast<char>(VERSION_2 | (extensions.empty() ? 0 : HAS_EXTENSIONS));
    bytes += static_cast<char>(packet.payload_type | (packet.marker ? MARKER : 0));
    rt::append_be(bytes, packet.sequence);
    rt::append_be(bytes, packet.timestamp);
    rt::append_be(bytes, packet.ssrc);
    bytes += extensions;
    bytes += packet.payload;
    return bytes;
}

bool is_rtcp(ByteView bytes) {
    const uint8_t type = bytes.size() >= 2 ? bytes[1] : 0;
    return type >= 192 && type <= 223;
}

}  // namespace rtc
