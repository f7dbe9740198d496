#include "prask/decode/vp9_headers.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "prask/decode/bit_reader.h"

namespace prask::vp9 {
namespace {

constexpr std::uint32_t FRAME_MARKER = 2;
constexpr std::uint32_t SYNC_CODE = 0x498342;
constexpr std::uint32_t SRGB = 7;

Size frame_size(BitReader& bits) {
    const int width = static_cast<int>(bits.read(16)) + 1;
    const int height = static_cast<int>(bits.read(16)) + 1;
    return {width, height};
}

/// Profiles 1 and 3 state their chroma subsampling, 2 and 3 their bit depth.
void skip_colour(BitReader& bits, std::uint32_t profile) {
    if (profile >= 2) bits.read(1);
    const bool subsampling_stated = profile == 1 || profile == 3;
    if (bits.read(3) != SRGB) {
        bits.read(1);
        if (subsampling_stated) bits.read(3);
    } else if (subsampling_stated) {
        bits.read(1);
    }
}

std::uint32_t profile_of(BitReader& bits) {
    const std::uint32_t low = bits.read(1);
    return low | bits.read(1) << 1;
}

std::uint8_t byte_at(std::string_view data, std::size_t index) {
    return static_cast<std::uint8_t>(data[index]);
}

}  // namespace

// As the decoder does: an index is known by the same byte at its two ends, and gives each frame's length.
std::optional<std::vector<std::string_view>> frames_of(std::string_view packet) {
    if (packet.empty()) return std::vector{packet};
    const std::uint8_t marker = byte_at(packet, packet.size() - 1);
    if ((marker & 0xe0) != 0xc0) return std::vector{packet};
    const std::size_t count = (marker & 7) + 1;
    const std::size_t length_bytes = (marker >> 3 & 3) + 1;
    const std::size_t index_size = 2 + length_bytes * count;
    if (packet.size() < index_size || byte_at(packet, packet.size() - index_size) != marker) return std::nullopt;

    std::vector<std::string_view> frames;
    std::size_t entry = packet.size() - index_size + 1;
    std::size_t start = 0;
    for (std::size_t frame = 0; frame < count; ++frame) {
        std::size_t length = 0;
        for (std::size_t byte = 0; byte < length_bytes; ++byte) {
            length |= std::size_t{byte_at(packet, entry++)} << 8 * byte;
        }
        // A frame may reach into the index, but not past the packet.
        if (length > packet.size() - start) return std::nullopt;
        frames.push_back(packet.substr(start, length));
        start += length;
    }
    return frames;
}

std::optional<Size> stated_size(std::string_view frame) {
    BitReader bits(frame);
    if (bits.read(2) != FRAME_MARKER) return std::nullopt;
    const std::uint32_t profile = profile_of(bits);
    if (profile == 3 && bits.read(1) != 0) return std::nullopt;  // A profile that no decoder knows.
    if (bits.read(1) != 0) return std::nullopt;                  // It shows a picture decoded before.

    std::optional<Size> size;
    const bool key = bits.read(1) == 0;
    const bool shown = bits.read(1) != 0;
    const bool error_resilient = bits.read(1) != 0;
    if (key) {
        if (bits.read(24) != SYNC_CODE) return std::nullopt;
        skip_colour(bits, profile);
        size = frame_size(bits);
    } else {
        const bool intra_only = !shown && bits.read(1) != 0;
        if (!error_resilient) bits.read(2);  // How the probabilities are reset.
        if (intra_only) {
            if (bits.read(24) != SYNC_CODE) return std::nullopt;
            if (profile > 0) skip_colour(bits, profile);
            bits.read(8);  // The slots it refreshes.
            size = frame_size(bits);
        } else {
            bits.read(8);
            bits.read(3 * 4);  // Its references and their directions.
            bool sized_as_reference = false;
            for (int reference = 0; reference < 3 && !sized_as_reference; ++reference) {
                sized_as_reference = bits.read(1) != 0;
            }
            if (!sized_as_reference) size = frame_size(bits);
        }
    }
    if (!bits.ok()) return std::nullopt;
    return size;
}

bool deep_samples(std::string_view frame) {
    BitReader bits(frame);
    return bits.read(2) == FRAME_MARKER && profile_of(bits) >= 2 && bits.ok();
}

std::string indexed_alone(std::string_view frame) {
    constexpr std::uint8_t FOUR_BYTE_LENGTHS = 0xc0 | 3 << 3;
    std::string indexed(frame);
    indexed.push_back(static_cast<char>(FOUR_BYTE_LENGTHS));
    for (int byte = 0; byte < 4; ++byte) indexed.push_back(static_cast<char>(frame.size() >> 8 * byte & 0xff));
    indexed.push_back(static_cast<char>(FOUR_BYTE_LENGTHS));
    return indexed;
}

}  // namespace prask::vp9
