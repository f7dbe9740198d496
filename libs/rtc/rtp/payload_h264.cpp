// H.264 (RFC 6184): single NAL units, aggregates of them (STAP-A) and fragments of them (FU-A).
#include "rtc/reader.h"
#include "rtc/rtp/payload.h"

namespace rtc {
namespace {

constexpr ByteView START_CODE("\0\0\0\1", 4);
constexpr ByteView SHORT_START_CODE = START_CODE.substr(1);

constexpr uint8_t TYPE_MASK = 0x1F;
constexpr uint8_t IMPORTANCE_MASK = 0x60;
constexpr uint8_t AGGREGATE = 24;
constexpr uint8_t FRAGMENT = 28;
constexpr uint8_t FIRST_FRAGMENT = 0x80;
constexpr uint8_t LAST_FRAGMENT = 0x40;
constexpr size_t FRAGMENT_HEADER_SIZE = 2;
constexpr size_t MIN_PAYLOAD_SIZE = 3;

std::vector<ByteView> split_units(ByteView stream) {
    std::vector<ByteView> units;
    for (size_t code = stream.find(SHORT_START_CODE); code != ByteView::npos;) {
        const size_t start = code + SHORT_START_CODE.size();
        code = stream.find(SHORT_START_CODE, start);
        // No unit ends in a zero, so those belong to the next start code.
        ByteView unit = stream.substr(start, code - start);
        while (unit.ends_with('\0')) unit.remove_suffix(1);
        if (!unit.empty()) units.push_back(unit);
    }
    return units;
}

char with_type(uint8_t header, uint8_t type) {
    return static_cast<char>((header & IMPORTANCE_MASK) | (type & TYPE_MASK));
}

Bytes aggregate_of(ByteView unit) {
    Bytes payload{with_type(unit[0], AGGREGATE)};
    rt::append_be(payload, static_cast<uint16_t>(unit.size()));
    return payload.append(unit);
}

void append_fragments(ByteView unit, size_t max_size, std::vector<Bytes>& payloads) {
    const size_t room = max_size - FRAGMENT_HEADER_SIZE;
    for (size_t start = 1; start < unit.size(); start += room) {
        const uint8_t place = (start == 1 ? FIRST_FRAGMENT : 0) | (start + room >= unit.size() ? LAST_FRAGMENT : 0);
        Bytes payload{with_type(unit[0], FRAGMENT), static_cast<char>(place | (unit[0] & TYPE_MASK))};
        payloads.push_back(std::move(payload.append(unit.substr(start, room))));
    }
}

class Unwrapper {
public:
    explicit Unwrapper(Payloads payloads) : frame_(buffer_for(payloads)) {}

    bool add(ByteView payload) {
        if (payload.size() < MIN_PAYLOAD_SIZE) return false;
        const uint8_t type = payload[0] & TYPE_MASK;
        if (type == FRAGMENT) return add_fragment(payload);
        if (in_unit_ || type == 0 || type > AGGREGATE) return false;
        if (type == AGGREGATE) return add_aggregate(Reader(payload.substr(1)));
        frame_.append(START_CODE).append(payload);
        return true;
    }

    std::optional<Bytes> finish() && { return in_unit_ ? std::nullopt : std::optional(std::move(frame_)); }

private:
    bool add_aggregate(Reader units) {
        while (!units.at_end()) frame_.append(START_CODE).append(units.bytes(units.u16()));
        return units.ok();
    }

    bool add_fragment(ByteView payload) {
        if (!in_unit_) frame_.append(START_CODE).push_back(with_type(payload[0], payload[1]));
        frame_ += payload.substr(FRAGMENT_HEADER_SIZE);
        in_unit_ = (payload[1] & LAST_FRAGMENT) == 0;
        return true;
    }

    Bytes frame_;
    bool in_unit_ = false;
};

}  // namespace

std::vector<Bytes> packetize_h264(const PayloadFrame& frame, size_t max_size) {
    std::vector<Bytes> payloads;
    for (const ByteView unit : split_units(frame.data)) {
        if (unit.size() < MIN_PAYLOAD_SIZE) {
            // Receivers refuse so short a payload, and a delimiter is one.
            payloads.push_back(aggregate_of(unit));
        } else if (unit.size() <= max_size) {
            payloads.emplace_back(unit);
        } else {
            append_fragments(unit, max_size, payloads);
        }
    }
    return payloads;
}

std::optional<Bytes> depacketize_h264(Payloads payloads) {
    Unwrapper unwrapper(payloads);
    for (const ByteView payload : payloads) {
        if (!unwrapper.add(payload)) return std::nullopt;
    }
    return std::move(unwrapper).finish();
}

}  // namespace rtc
