// The size that H.264 and H.265 sequence parameters state, and the pictures they let a decoder keep, read without
// decoding. The decoder takes the memory for a picture of that size as soon as it meets them, whatever the slices that
// follow hold, and keeps as many of them for reference and for reordering as they allow.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "prask/decode/picture_decoder.h"

namespace prask {
namespace {

constexpr unsigned H264_SEQUENCE_PARAMETERS = 7;
constexpr unsigned H265_SEQUENCE_PARAMETERS = 33;

/// More than any encoder writes, and small enough that a picture's area can't overflow.
constexpr std::int64_t LONGEST_SIDE = std::int64_t{1} << 24;

/// The most pictures that either standard lets a decoder keep, and the most that the library takes from a stream.
constexpr std::uint32_t MOST_KEPT = 16;

/// What sequence parameters state.
struct Stated {
    std::int64_t pixels = 0;
    /// For reference and waiting to be shown, besides the one being decoded.
    int kept = 0;
};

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

/// Table A-1's largest decoded picture buffer of each level, in macroblocks; 0 for a level that it doesn't name.
std::int64_t most_buffered_blocks(std::uint32_t level, bool level_1b) {
    constexpr std::array<std::pair<std::uint32_t, std::int64_t>, 20> LEVELS{{
        {9, 396},     {10, 396},    {11, 900},    {12, 2376},   {13, 2376},   {20, 2376},   {21, 4752},
        {22, 8100},   {30, 8100},   {31, 18000},  {32, 20480},  {40, 32768},  {41, 32768},  {42, 34816},
        {50, 110400}, {51, 184320}, {52, 184320}, {60, 696320}, {61, 696320}, {62, 696320},
    }};
    if (level_1b) return 396;
    const auto found = std::ranges::find(LEVELS, level, &std::pair<std::uint32_t, std::int64_t>::first);
    return found == LEVELS.end() ? 0 : found->second;
}

/// False where they can't be.
bool skip_hrd_parameters(Bits& bits) {
    constexpr std::uint32_t MOST_SCHEDULES = 32;
    const std::uint32_t schedules = bits.ue() + 1;
    if (schedules > MOST_SCHEDULES) return false;
    bits.skip(8);  // Scales.
    for (std::uint32_t schedule = 0; schedule < schedules && bits.ok(); ++schedule) {
        bits.ue();
        bits.ue();
        bits.skip(1);
    }
    bits.skip(20);  // Lengths of delays and offsets.
    return bits.ok();
}

/// What the video usability information says a decoder buffers at most, where it says so.
struct Buffered {
    std::uint32_t frames;
    std::uint32_t reordered;
};

std::optional<Buffered> h264_buffered(Bits& bits) {
    if (bits.read(1) && bits.read(8) == 255) bits.skip(32);  // Aspect ratio.
    if (bits.read(1)) bits.skip(1);                          // Overscan.
    if (bits.read(1)) {                                      // Signal type.
        bits.skip(4);
        if (bits.read(1)) bits.skip(24);
    }
    if (bits.read(1)) {  // Chroma location.
        bits.ue();
        bits.ue();
    }
    if (bits.read(1)) bits.skip(65);  // Timing.
    const bool nal_hrd = bits.read(1) != 0;
    if (nal_hrd && !skip_hrd_parameters(bits)) return std::nullopt;
    const bool vcl_hrd = bits.read(1) != 0;
    if (vcl_hrd && !skip_hrd_parameters(bits)) return std::nullopt;
    if (nal_hrd || vcl_hrd) bits.skip(1);
    bits.skip(1);  // Picture structure.
    if (!bits.read(1)) return std::nullopt;
    bits.skip(1);
    for (int bound = 0; bound < 4; ++bound) bits.ue();  // Sizes and motion vectors.
    const std::uint32_t reordered = bits.ue();
    const std::uint32_t frames = bits.ue();
    if (!bits.ok()) return std::nullopt;
    return Buffered{.frames = frames, .reordered = reordered};
}

std::optional<Stated> h264_stated(Bits bits) {
    const std::uint32_t profile = bits.read(8);
    const std::uint32_t constraints = bits.read(8);
    const std::uint32_t level = bits.read(8);
    bits.ue();  // Its id.
    if (states_chroma(profile)) {
        const std::uint32_t chroma_format = bits.ue();
        if (chroma_format == 3) bits.skip(1);
        bits.ue();  // Bit depths.
        bits.ue();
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
    const std::uint32_t references = bits.ue();
    bits.skip(1);
    const std::int64_t width_blocks = std::min<std::int64_t>(std::int64_t{bits.ue()} + 1, LONGEST_SIDE);
    const std::int64_t height_units = std::min<std::int64_t>(std::int64_t{bits.ue()} + 1, LONGEST_SIDE);
    const bool frames_only = bits.read(1) != 0;
    if (!bits.ok()) return std::nullopt;
    const std::int64_t blocks = width_blocks * height_units * (frames_only ? 1 : 2);

    // What follows only adds to what is kept, so parameters cut short after the size still state that.
    if (!frames_only) bits.skip(1);
    bits.skip(1);
    if (bits.read(1)) {  // Cropping.
        for (int edge = 0; edge < 4; ++edge) bits.ue();
    }
    std::optional<Buffered> buffered;
    if (bits.read(1)) buffered = h264_buffered(bits);
    if (!buffered) {
        const bool level_1b = level == 11 && (constraints & 0x10) && !states_chroma(profile);
        const std::int64_t level_blocks = most_buffered_blocks(level, level_1b);
        const auto frames = level_blocks == 0 ? MOST_KEPT : static_cast<std::uint32_t>(level_blocks / blocks);
        buffered = Buffered{.frames = frames, .reordered = 0};
    }
    // The library keeps what the stream marks for reference, up to the references stated, and holds back as many
    // frames to put in order as the stream says, which the buffer stated should hold both but need not.
    const std::uint32_t kept = std::max(std::min(references, MOST_KEPT) + std::min(buffered->reordered, MOST_KEPT),
                                        std::min(buffered->frames, MOST_KEPT));
    return Stated{.pixels = blocks * 16 * 16, .kept = static_cast<int>(kept)};
}

std::optional<Stated> h265_stated(Bits bits) {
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

    // What follows only adds to what is kept, so parameters cut short after the size still state that.
    if (bits.read(1)) {  // Conformance window.
        for (int edge = 0; edge < 4; ++edge) bits.ue();
    }
    bits.ue();  // Bit depths.
    bits.ue();
    bits.ue();  // Picture order counts.
    // Each sub-layer may buffer more than those below it; the highest decodes them all. The picture being decoded
    // counts among those buffered.
    std::uint32_t buffered = MOST_KEPT;
    std::uint32_t reordered = 0;
    for (int layer = bits.read(1) ? 0 : sub_layers; layer <= sub_layers && bits.ok(); ++layer) {
        buffered = bits.ue();
        reordered = bits.ue();
        bits.ue();
    }
    if (!bits.ok()) buffered = MOST_KEPT;
    const std::uint32_t kept = std::max(std::min(buffered, MOST_KEPT), std::min(reordered, MOST_KEPT));
    return Stated{.pixels = width * height, .kept = static_cast<int>(kept)};
}

/// Where the next unit after `from` begins, past its 00 00 01; the end of `stream` when none does.
std::size_t next_unit(std::string_view stream, std::size_t from) {
    // A unit never holds 00 00 01, and a 1 is rarer in coded data than a 0.
    for (std::size_t one = from + 2; one < stream.size(); one += 1) {
        const void* found = std::memchr(stream.data() + one, 1, stream.size() - one);
        if (!found) break;
        one = static_cast<std::size_t>(static_cast<const char*>(found) - stream.data());
        if (stream[one - 1] == 0 && stream[one - 2] == 0) return one + 1;
    }
    return stream.size();
}

/// Calls `visit` with each unit of a stream in which each begins after 00 00 01, as a unit with its header.
template <typename Visit>
void for_each_unit(std::string_view stream, Visit visit) {
    constexpr std::size_t START_CODE = 3;
    for (std::size_t begin = next_unit(stream, 0); begin < stream.size();) {
        const std::size_t end = next_unit(stream, begin);
        visit(stream.substr(begin, end - begin - (end < stream.size() ? START_CODE : 0)));
        begin = end;
    }
}

/// What the sequence parameters in `data` state, the largest of each where several do; nothing where none do.
std::optional<Stated> h26x_stated(CodecFormat format, std::string_view data) {
    std::optional<Stated> largest;
    for_each_unit(data, [&](std::string_view unit) {
        const auto header = [&](std::size_t index) { return static_cast<std::uint8_t>(unit[index]); };
        std::optional<Stated> stated;
        if (format == CodecFormat::H264 && unit.size() > 1 && (header(0) & 0x1f) == H264_SEQUENCE_PARAMETERS) {
            stated = h264_stated(Bits(unit.substr(1)));
        } else if (format == CodecFormat::H265 && unit.size() > 2 &&
                   (header(0) >> 1 & 0x3f) == H265_SEQUENCE_PARAMETERS) {
            stated = h265_stated(Bits(unit.substr(2)));
        }
        if (!stated) return;
        if (!largest) largest = Stated{};
        largest->pixels = std::max(largest->pixels, stated->pixels);
        largest->kept = std::max(largest->kept, stated->kept);
    });
    return largest;
}

}  // namespace

std::int64_t h26x_stated_pixels(CodecFormat format, std::string_view data) {
    const auto stated = h26x_stated(format, data);
    return stated ? stated->pixels : 0;
}

std::optional<int> h26x_kept_pictures(CodecFormat format, std::string_view data) {
    const auto stated = h26x_stated(format, data);
    return stated ? std::optional(stated->kept) : std::nullopt;
}

}  // namespace prask
