#include "vadro_common/net/websocket/frame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "vadro_common/crypto.h"
#include "vadro_common/net/bytes_codec.h"

namespace vadro_common::websocket {
namespace {

constexpr std::uint8_t FINAL_BIT = 0x80;
constexpr std::uint8_t RESERVED_BITS = 0x70;
constexpr std::uint8_t OPCODE_BITS = 0x0F;
constexpr std::uint8_t MASKED_BIT = 0x80;

/// The length field holds a length up to this itself; the two values above it say that 2 or 8 bytes follow.
constexpr std::uint8_t MAX_SHORT_LENGTH = 125;
constexpr std::uint8_t LENGTH_IN_2_BYTES = 126;
constexpr std::uint8_t LENGTH_IN_8_BYTES = 127;

constexpr std::array OPCODES{Opcode::Continuation, Opcode::Text, Opcode::Binary,
                             Opcode::Close,        Opcode::Ping, Opcode::Pong};

using Mask = crypto::ByteArray<4>;

std::size_t extended_length_size(std::uint8_t length_field) {
    return length_field == LENGTH_IN_8_BYTES ? 8 : length_field == LENGTH_IN_2_BYTES ? 2 : 0;
}

void apply_mask(Bytes& payload, const Mask& mask) {
    std::uint32_t mask_word = 0;
    std::memcpy(&mask_word, mask.data(), mask.size());
    char* const data = payload.data();
    const std::size_t size = payload.size();
    std::size_t at = 0;
    // Whole words, so that the compiler makes vector code of it.
    for (; at + mask.size() <= size; at += mask.size()) {
        std::uint32_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        word ^= mask_word;
        std::memcpy(data + at, &word, sizeof word);
    }
    for (; at < size; ++at) data[at] = static_cast<char>(data[at] ^ mask[at % mask.size()]);
}

/// Checks what the first two bytes of a frame say.
Result<void> check_frame_start(std::uint8_t first, std::uint8_t second) {
    const auto opcode = static_cast<Opcode>(first & OPCODE_BITS);
    if ((first & RESERVED_BITS) != 0) return fail("Reserved bits are non-zero");
    if (std::ranges::count(OPCODES, opcode) == 0) return fail("Unknown opcode {}", first & OPCODE_BITS);
    if ((second & MASKED_BIT) != 0) return fail("Masked frame from the server");
    if (opcode >= Opcode::Close && ((first & FINAL_BIT) == 0 || second > MAX_SHORT_LENGTH)) {
        return fail("Control frame is fragmented or too long");
    }
    return {};
}

}  // namespace

Bytes mask_frame(Opcode opcode, Bytes& payload) {
    const std::uint64_t length = payload.size();
    const std::uint8_t length_field = length <= MAX_SHORT_LENGTH ? static_cast<std::uint8_t>(length)
                                      : length <= 0xFFFF         ? LENGTH_IN_2_BYTES
                                                                 : LENGTH_IN_8_BYTES;
    Bytes header;
    header.push_back(static_cast<char>(FINAL_BIT | static_cast<std::uint8_t>(opcode)));
    header.push_back(static_cast<char>(MASKED_BIT | length_field));
    for (std::size_t i = extended_length_size(length_field); i-- > 0;) {
        header.push_back(static_cast<char>(length >> (8 * i)));
    }
    const auto mask = crypto::random<Mask>();
    header += crypto::view(mask);
    apply_mask(payload, mask);
    return header;
}

Result<std::optional<Frame>> decode_frame(ByteView received, std::size_t max_payload) {
    if (received.size() < 2) return std::nullopt;
    const auto first = static_cast<std::uint8_t>(received[0]);
    const auto second = static_cast<std::uint8_t>(received[1]);
    TRY(check_frame_start(first, second));

    const std::size_t header_length = 2 + extended_length_size(second);
    if (received.size() < header_length) return std::nullopt;
    std::uint64_t length = second <= MAX_SHORT_LENGTH ? second : 0;
    for (const char byte : received.substr(2, header_length - 2)) {
        length = length << 8 | static_cast<std::uint8_t>(byte);
    }
    if (length > max_payload) return fail(too_long_error(fmt::format("Frame too long: {} > {}", length, max_payload)));
    if (received.size() - header_length < length) return std::nullopt;
    return Frame{.opcode = static_cast<Opcode>(first & OPCODE_BITS),
                 .final = (first & FINAL_BIT) != 0,
                 .payload = received.substr(header_length, length),
                 .length = header_length + length};
}

}  // namespace vadro_common::websocket
