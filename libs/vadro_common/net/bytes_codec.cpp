#include "vadro_common/net/bytes_codec.h"

#include <cstdint>

namespace vadro_common {

Error too_long_error(std::string message) {
    return Error(std::move(message), std::make_error_code(std::errc::message_size));
}

Error overflow_error() {
    return Error("Overflow", std::make_error_code(std::errc::invalid_argument));
}

Result<Bytes> BytesCodec::header(std::size_t length) const {
    Bytes header;
    if (raw) return header;
    if (length > MAX_FRAME_LENGTH) return fail(overflow_error());
    const std::size_t extra_bytes = length <= 0x3F ? 0 : length <= 0x3FFF ? 1 : length <= 0x3FFFFF ? 2 : 3;
    const std::size_t value = length << 2 | extra_bytes;
    for (std::size_t i = 0; i <= extra_bytes; ++i) header.push_back(static_cast<char>(value >> (8 * i)));
    return header;
}

Result<void> BytesCodec::encode(ByteView payload, Bytes& out) const {
    out += TRY(header(payload.size()));
    out += payload;
    return {};
}

Result<std::optional<BytesCodec::Frame>> BytesCodec::decode(ByteView received) const {
    if (received.empty()) return std::nullopt;
    if (raw) return Frame{.payload = received, .length = received.size()};
    const std::size_t header_length = (static_cast<std::uint8_t>(received[0]) & 3U) + 1;
    if (received.size() < header_length) return std::nullopt;
    std::size_t value = 0;
    for (std::size_t i = 0; i < header_length; ++i) {
        value |= std::size_t{static_cast<std::uint8_t>(received[i])} << (8 * i);
    }
    const std::size_t length = value >> 2;
    if (length > max_packet_length) return fail(too_long_error("Too big packet"));
    if (received.size() < header_length + length) return std::nullopt;
    return Frame{.payload = received.substr(header_length, length), .length = header_length + length};
}

}  // namespace vadro_common
