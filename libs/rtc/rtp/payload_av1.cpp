// AV1, in the RTP payload format of the Alliance for Open Media: an aggregation header, then whole or partial OBUs
// without their size fields.
#include "rtc/reader.h"
#include "rtc/rtp/payload.h"

namespace rtc {
namespace {

constexpr uint8_t CONTINUES_PREVIOUS = 0x80;
constexpr uint8_t CONTINUES_IN_NEXT = 0x40;
constexpr uint8_t STARTS_SEQUENCE = 0x08;

constexpr uint8_t OBU_HAS_EXTENSION = 0x04;
constexpr uint8_t OBU_HAS_SIZE = 0x02;

enum class ObuType { SequenceHeader = 1, TemporalDelimiter = 2, TileList = 8 };

constexpr ByteView TEMPORAL_DELIMITER("\x12\x00", 2);

/// Enough for the length of an element in any packet that fits a datagram.
constexpr size_t MAX_LENGTH_FIELD = 3;

ObuType type_of(ByteView obu) {
    return static_cast<ObuType>(obu[0] >> 3 & 0x0F);
}

size_t header_size(uint8_t header) {
    return header & OBU_HAS_EXTENSION ? 2 : 1;
}

void append_leb128(Bytes& to, size_t value) {
    for (; value >= 0x80; value >>= 7) to += static_cast<char>(value | 0x80);
    to += static_cast<char>(value);
}

/// Those that travel, without their size fields. None if the unit is malformed.
std::vector<Bytes> split_obus(ByteView unit) {
    std::vector<Bytes> obus;
    Reader reader(unit);
    while (!reader.at_end()) {
        const uint8_t header = reader.u8();
        Bytes obu{static_cast<char>(header & ~OBU_HAS_SIZE)};
        obu += reader.bytes(header_size(header) - 1);
        obu += header & OBU_HAS_SIZE ? reader.bytes(reader.leb128()) : reader.rest();
        if (type_of(obu) != ObuType::TemporalDelimiter && type_of(obu) != ObuType::TileList) {
            obus.push_back(std::move(obu));
        }
    }
    if (!reader.ok()) obus.clear();
    return obus;
}

bool collect_obus(ByteView payload, std::vector<Bytes>& obus) {
    Reader reader(payload);
    const uint8_t header = reader.u8();
    const size_t count = header >> 4 & 3;
    for (size_t number = 1; !reader.at_end(); ++number) {
        const ByteView element = number == count ? reader.rest() : reader.bytes(reader.leb128());
        const bool continues = number == 1 && (header & CONTINUES_PREVIOUS);
        if (continues && obus.empty()) return false;
        (continues ? obus.back() : obus.emplace_back()) += element;
    }
    return reader.ok();
}

bool append_with_size(ByteView obu, Bytes& unit) {
    if (obu.empty() || obu.size() < header_size(obu[0])) return false;
    const size_t body = header_size(obu[0]);
    unit += static_cast<char>(obu[0] | OBU_HAS_SIZE);
    unit += obu.substr(1, body - 1);
    append_leb128(unit, obu.size() - body);
    unit += obu.substr(body);
    return true;
}

}  // namespace

std::vector<Bytes> packetize_av1(const PayloadFrame& frame, size_t max_size) {
    const std::vector<Bytes> obus = split_obus(frame.data);
    std::vector<Bytes> payloads;
    for (const Bytes& obu : obus) {
        for (ByteView rest = obu; !rest.empty();) {
            const bool continues = rest.size() < obu.size();
            if (continues || payloads.empty() || payloads.back().size() + MAX_LENGTH_FIELD >= max_size) {
                payloads.emplace_back(1, static_cast<char>(continues ? CONTINUES_PREVIOUS : 0));
            }
            Bytes& payload = payloads.back();
            const ByteView element = rest.substr(0, max_size - payload.size() - MAX_LENGTH_FIELD);
            append_leb128(payload, element.size());
            payload += element;
            rest.remove_prefix(element.size());
            if (!rest.empty()) payload[0] |= CONTINUES_IN_NEXT;
        }
    }
    if (frame.key && !obus.empty() && type_of(obus.front()) == ObuType::SequenceHeader) {
        payloads.front()[0] |= STARTS_SEQUENCE;
    }
    return payloads;
}

std::optional<Bytes> depacketize_av1(Payloads payloads) {
    std::vector<Bytes> obus;
    for (const ByteView payload : payloads) {
        if (!collect_obus(payload, obus)) return std::nullopt;
    }

    Bytes unit = buffer_for(payloads);
    const bool delimited = !obus.empty() && !obus[0].empty() && type_of(obus[0]) == ObuType::TemporalDelimiter;
    if (!delimited) unit += TEMPORAL_DELIMITER;
    for (const Bytes& obu : obus) {
        if (!append_with_size(obu, unit)) return std::nullopt;
    }
    return unit;
}

}  // namespace rtc
