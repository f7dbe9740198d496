// VP8 (RFC 7741) and VP9 (RFC 9628): each payload is a descriptor and the next piece of the frame.
#include "rtc/reader.h"
#include "rtc/rtp/payload.h"

namespace rtc {
namespace {

constexpr uint16_t LONG_PICTURE_ID = 0x8000;

namespace vp8 {
constexpr uint8_t EXTENDED = 0x80;
constexpr uint8_t START = 0x10;
constexpr uint8_t HAS_PICTURE_ID = 0x80;
constexpr uint8_t HAS_BASE_LAYER_INDEX = 0x40;
constexpr uint8_t HAS_LAYER_OR_KEY_INDEX = 0x30;
constexpr size_t MIN_PAYLOAD_SIZE = 4;
}  // namespace vp8

namespace vp9 {
constexpr uint8_t HAS_PICTURE_ID = 0x80;
constexpr uint8_t PREDICTED = 0x40;
constexpr uint8_t HAS_LAYERS = 0x20;
constexpr uint8_t FLEXIBLE = 0x10;
constexpr uint8_t BEGIN = 0x08;
constexpr uint8_t END = 0x04;
constexpr uint8_t HAS_STRUCTURE = 0x02;
constexpr uint8_t MORE_REFERENCES = 0x01;
constexpr uint8_t STRUCTURE_HAS_SIZES = 0x10;
constexpr uint8_t STRUCTURE_HAS_GROUP = 0x08;
}  // namespace vp9

std::vector<Bytes> cut(const PayloadFrame& frame, Bytes descriptor, size_t max_size) {
    rt::append_be(descriptor, static_cast<uint16_t>(LONG_PICTURE_ID | frame.picture_id));
    const size_t room = max_size - descriptor.size();
    std::vector<Bytes> payloads;
    for (size_t start = 0; start < frame.data.size(); start += room) {
        Bytes& payload = payloads.emplace_back();
        payload.reserve(max_size);
        payload.append(descriptor).append(frame.data.substr(start, room));
    }
    return payloads;
}

std::optional<Bytes> join(Payloads payloads, size_t min_size, void (*skip_descriptor)(Reader&)) {
    Bytes frame = buffer_for(payloads);
    for (const ByteView payload : payloads) {
        Reader reader(payload);
        skip_descriptor(reader);
        if (!reader.ok() || payload.size() < min_size) return std::nullopt;
        frame += reader.rest();
    }
    return frame;
}

void skip_picture_id(Reader& reader) {
    if (reader.u8() & (LONG_PICTURE_ID >> 8)) reader.skip(1);
}

void skip_vp8_descriptor(Reader& reader) {
    const uint8_t present = reader.u8() & vp8::EXTENDED ? reader.u8() : 0;
    if (present & vp8::HAS_PICTURE_ID) skip_picture_id(reader);
    if (present & vp8::HAS_BASE_LAYER_INDEX) reader.skip(1);
    if (present & vp8::HAS_LAYER_OR_KEY_INDEX) reader.skip(1);
}

void skip_vp9_structure(Reader& reader) {
    const uint8_t flags = reader.u8();
    const size_t spatial_layers = (flags >> 5) + 1;
    if (flags & vp9::STRUCTURE_HAS_SIZES) reader.skip(4 * spatial_layers);
    const int pictures = flags & vp9::STRUCTURE_HAS_GROUP ? reader.u8() : 0;
    for (int picture = 0; picture < pictures; ++picture) {
        const size_t references = reader.u8() >> 2 & 3;
        reader.skip(references);
    }
}

void skip_vp9_descriptor(Reader& reader) {
    const uint8_t flags = reader.u8();
    if (flags & vp9::HAS_PICTURE_ID) skip_picture_id(reader);
    if (flags & vp9::HAS_LAYERS) reader.skip(flags & vp9::FLEXIBLE ? 1 : 2);
    if ((flags & vp9::FLEXIBLE) && (flags & vp9::PREDICTED)) {
        while (reader.u8() & vp9::MORE_REFERENCES) continue;
    }
    if (flags & vp9::HAS_STRUCTURE) skip_vp9_structure(reader);
}

}  // namespace

std::vector<Bytes> packetize_vp8(const PayloadFrame& frame, size_t max_size) {
    auto payloads = cut(frame, {static_cast<char>(vp8::EXTENDED), static_cast<char>(vp8::HAS_PICTURE_ID)}, max_size);
    if (!payloads.empty()) payloads.front()[0] |= vp8::START;
    return payloads;
}

std::vector<Bytes> packetize_vp9(const PayloadFrame& frame, size_t max_size) {
    auto payloads = cut(frame, {static_cast<char>(vp9::HAS_PICTURE_ID | (frame.key ? 0 : vp9::PREDICTED))}, max_size);
    if (!payloads.empty()) {
        payloads.front()[0] |= vp9::BEGIN;
        payloads.back()[0] |= vp9::END;
    }
    return payloads;
}

std::optional<Bytes> depacketize_vp8(Payloads payloads) {
    return join(payloads, vp8::MIN_PAYLOAD_SIZE, skip_vp8_descriptor);
}

std::optional<Bytes> depacketize_vp9(Payloads payloads) {
    return join(payloads, 1, skip_vp9_descriptor);
}

}  // namespace rtc
