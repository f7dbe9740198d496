#include "rtc/sctp/dcep.h"

#include "rtc/reader.h"

namespace rtc {
namespace {

constexpr char ACK = 0x02;
constexpr char OPEN = 0x03;
constexpr char ORDERED_AND_RELIABLE = 0x00;
constexpr uint16_t NORMAL_PRIORITY = 256;

}  // namespace

std::optional<ChannelControl> parse_channel_control(ByteView bytes) {
    Reader reader(bytes);
    const uint8_t type = reader.u8();
    if (type == ACK) return ChannelAck{};

    const uint8_t channel_type = reader.u8();
    reader.skip(sizeof(uint16_t) + sizeof(uint32_t));  // Priority and reliability parameter.
    const uint16_t label_size = reader.u16();
    const uint16_t protocol_size = reader.u16();
    const ByteView label = reader.bytes(label_size);
    reader.skip(protocol_size);
    if (type != OPEN || !reader.ok()) return std::nullopt;
    return ChannelOpen{.label = std::string(label), .reliable = channel_type == ORDERED_AND_RELIABLE};
}

Bytes write_channel_open(std::string_view label) {
    Bytes bytes{OPEN, ORDERED_AND_RELIABLE};
    rt::append_be(bytes, NORMAL_PRIORITY);
    rt::append_be(bytes, uint32_t{0});
    rt::append_be(bytes, static_cast<uint16_t>(label.size()));
    rt::append_be(bytes, uint16_t{0});
    return bytes.append(label);
}

Bytes write_channel_ack() {
    return {ACK};
}

}  // namespace rtc
