// The size and the depth of samples that H.264 and H.265 sequence parameters state, read without decoding. The
// decoder takes the memory for a picture of that size as soon as it meets them, whatever the slices that follow hold.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "prask/decode/h26x_units.h"
#include "prask/decode/picture_decoder.h"

namespace prask {
namespace {

constexpr unsigned H264_SEQUENCE_PARAMETERS = 7;
constexpr unsigned H265_SEQUENCE_PARAMETERS = 33;

/// More than any encoder writes, and small enough that a picture's area can't overflow.
constexpr std::int64_t LONGEST_SIDE = std::int64_t{1} << 24;

/// Reads the bits of a unit's payload, in which the encoder wrote 00 00 03 for each 00 00 that a byte of 3 or less
/// followed. A read past the end gives zeros and leaves the reader failed.
class Bits {
public:
    explicit Bits(std::string_view payload) : rest_(payload) {}

    bool ok() const { return ok_; }

    /// Up to 32 bits.
    std::uint32_t read(int count) {
        std::uint32_t value = 0;
        while (count-- > 0) value = value << 1 | bit();
        return value;
    }

    void skip(int count) {
        while (count-- > 0) bit();
    }

    /// An unsigned Exp-Golomb code.
    std::uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (!ok_ || ++zeros == 32) return fail();
        }
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + read(zeros));
    }

    /// A signed Exp-Golomb code.
    std::int64_t se() {
        const std::int64_t code = ue();
        return code % 2 ? (code + 1) / 2 : -(code / 2);
    }

private:
    unsigned bit() {
        if (left_ == 0 && !load()) return fail();
        left_ -= 1;
        return byte_ >> left_ & 1;
    }

    bool load() {
        if (rest_.empty()) return false;
        byte_ = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        if (zeros_ >= 2 && byte_ == 3) {
            zeros_ = 0;
            return load();
        }
        zeros_ = byte_ == 0 ? zeros_ + 1 : 0;
        left_ = 8;
        return true;
    }

    std::uint32_t fail() {
        ok_ = false;
        return 0;
    }

    std::string_view rest_;
    std::uint8_t byte_ = 0;
    int left_ = 0;   ///< Bits of `byte_` not yet read.
    int zeros_ = 0;  ///< Zero bytes just before `rest_`.
    bool ok_ = true;
};

/// A side of `count` units of `unit` samples each.
std::int64_t side(std::int64_t count, std::int64_t unit) {
    return std::min(count, LONGEST_SIDE) * unit;
}

void skip_scaling_list(Bits& bits, int size) {
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int entry = 0; entry < size && bits.ok(); ++entry) {
        if (next != 0) next = ((last + bits.se()) % 256 + 256) % 256;
        if (next != 0) last = next;
    }
}

/// Profiles whose parameters also state the chroma format, bit depths and scaling lists.
bool states_chroma(std::uint32_t profile) {
    constexpr std::array PROFILES{100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u, 144u};
    return std::ranges::find(PROFILES, profile) != PROFILES.end();
}

std::optional<H26xStated> h264_stated(Bits bits) {
    const std::uint32_t profile = bits.read(8);
    bits.skip(16);  // Constraints and level.
    bits.ue();      // Its id.
    bool deep = false;
    if (states_chroma(profile)) {
        const std::uint32_t chroma_format = bits.ue();
        if (chroma_format == 3) bits.skip(1);
        deep = bits.ue() != 0;
        deep = bits.ue() != 0 || deep;
        bits.skip(1);
        if (bits.read(1)) {
            for (int list = 0; list < (chroma_format == 3 ? 12 : 8); ++list) {
                if (bits.read(1)) skip_scaling_list(bits, list < 6 ? 16 : 64);
            }
        }
    }
    bits.ue();  // Frame numbers.
    if (const std::uint32_t order = bits.ue(); order == 0) {
        bits.ue();
    } else if (order == 1) {
        bits.skip(1);
        bits.se();
        bits.se();
        const std::uint32_t cycle = bits.ue();
        if (cycle > 255) return std::nullopt;
        for (std::uint32_t frame = 0; frame < cycle && bits.ok(); ++frame) bits.se();
    }
    bits.ue();  // References.
    bits.skip(1);
    const std::int64_t width_blocks = std::min<std::int64_t>(std::int64_t{bits.ue()} + 1, LONGEST_SIDE);
    const std::int64_t height_units = std::min<std::int64_t>(std::int64_t{bits.ue()} + 1, LONGEST_SIDE);
    const bool frames_only = bits.read(1) != 0;
    if (!bits.ok()) return std::nullopt;
    const std::int64_t blocks = width_blocks * height_units * (frames_only ? 1 : 2);
    return H26xStated{.pixels = blocks * 16 * 16, .blocks = blocks, .deep_samples = deep};
}

std::optional<H26xStated> h265_stated(Bits bits) {
    constexpr int PROFILE_BITS = 88;
    constexpr int LEVEL_BITS = 8;
    bits.skip(4);  // Video parameter set.
    const auto sub_layers = static_cast<int>(bits.read(3));
    bits.skip(1);
    bits.skip(PROFILE_BITS + LEVEL_BITS);
    std::array<bool, 8> profile_present{};
    std::array<bool, 8> level_present{};
    for (int layer = 0; layer < sub_layers; ++layer) {
        profile_present[layer] = bits.read(1) != 0;
        level_present[layer] = bits.read(1) != 0;
    }
    if (sub_layers > 0) bits.skip(2 * (8 - sub_layers));
    for (int layer = 0; layer < sub_layers; ++layer) {
        if (profile_present[layer]) bits.skip(PROFILE_BITS);
        if (level_present[layer]) bits.skip(LEVEL_BITS);
    }
    bits.ue();  // Its id.
    if (bits.ue() == 3) bits.skip(1);
    const std::int64_t width = side(bits.ue(), 1);
    const std::int64_t height = side(bits.ue(), 1);
    if (!bits.ok()) return std::nullopt;
    H26xStated stated{.pixels = width * height, .blocks = ((width + 15) / 16) * ((height + 15) / 16)};

    // Parameters cut short after the size still state that, with the costliest tables.
    if (bits.read(1)) {  // Conformance window.
        for (int edge = 0; edge < 4; ++edge) bits.ue();
    }
    const bool deep = bits.ue() != 0;
    stated.deep_samples = bits.ue() != 0 || deep;
    bits.ue();  // Picture order counts.
    for (int layer = bits.read(1) ? 0 : sub_layers; layer <= sub_layers && bits.ok(); ++layer) {
        for (int bound = 0; bound < 3; ++bound) bits.ue();  // Of pictures buffered, reordered, and latency.
    }
    const std::uint32_t least_coding = bits.ue() + 3;
    const std::uint32_t coding_tree = least_coding + bits.ue();
    // The library takes coding blocks of 8 to 64 samples, and refuses the parameters otherwise.
    if (bits.ok() && least_coding <= 6 && coding_tree <= 6) {
        stated.log2_least_prediction = static_cast<int>(least_coding) - 1;
        stated.log2_coding_tree = static_cast<int>(std::max(coding_tree, 4u));
    }
    return stated;
}

}  // namespace

std::optional<H26xStated> h26x_stated(CodecFormat format, std::string_view data) {
    std::optional<H26xStated> costliest;
    for_each_unit(data, [&](std::string_view unit) {
        std::optional<H26xStated> stated;
        if (format == CodecFormat::H264 && unit.size() > 1 && unit_type(format, unit) == H264_SEQUENCE_PARAMETERS) {
            stated = h264_stated(Bits(unit.substr(1)));
        } else if (format == CodecFormat::H265 && unit.size() > 2 &&
                   unit_type(format, unit) == H265_SEQUENCE_PARAMETERS) {
            stated = h265_stated(Bits(unit.substr(2)));
        }
        if (!stated) return;
        if (!costliest) costliest = *stated;
        costliest->pixels = std::max(costliest->pixels, stated->pixels);
        costliest->blocks = std::max(costliest->blocks, stated->blocks);
        costliest->deep_samples = costliest->deep_samples || stated->deep_samples;
        costliest->log2_least_prediction = std::min(costliest->log2_least_prediction, stated->log2_least_prediction);
        costliest->log2_coding_tree = std::min(costliest->log2_coding_tree, stated->log2_coding_tree);
    });
    return costliest;
}

}  // namespace prask
