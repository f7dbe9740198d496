#include "prask/decode/av1_headers.h"

#include <dav1d/dav1d.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "prask/decode/bit_reader.h"

namespace prask::av1 {
namespace {

enum UnitType : unsigned {
    SEQUENCE_HEADER = 1,
    TEMPORAL_DELIMITER = 2,
    FRAME_HEADER = 3,
    TILE_GROUP = 4,
    FRAME = 6,
    REDUNDANT_FRAME_HEADER = 7,
};
enum FrameType : unsigned { KEY = 0, INTER = 1, INTRA_ONLY = 2, SWITCH = 3 };
constexpr unsigned ALL_REFERENCES = 0xff;
constexpr int REFERENCES = 7;
constexpr int REFERENCE_SLOTS = 8;
/// A tile is a whole number of superblocks, of 64 pixels a side at the least, and a frame has at most 64 tiles in a
/// row and 64 in a column.
constexpr int SMALLEST_SUPERBLOCK = 64;
constexpr int MOST_TILES_A_SIDE = 64;
/// Of different content in one unit, where an encoder writes one. Each costs the library's reader a context of its
/// own, so that many would cost far more than decoding them does.
constexpr int MOST_SEQUENCE_HEADERS = 8;

/// A unit: its type and layers, and its payload.
struct Unit {
    unsigned type = 0;
    int temporal_id = 0;
    int spatial_id = 0;
    std::string_view whole;  ///< With its header, as the sequence header's reader takes it.
    std::string_view payload;
};

/// The next unit of `rest`, which it then leaves behind; nothing where the decoder would refuse the rest.
std::optional<Unit> next_unit(std::string_view& rest) {
    BitReader bits(rest);
    if (bits.read(1) != 0) return std::nullopt;
    Unit unit{.type = bits.read(4)};
    const bool extended = bits.read(1) != 0;
    const bool sized = bits.read(1) != 0;
    bits.read(1);
    if (extended) {
        unit.temporal_id = static_cast<int>(bits.read(3));
        unit.spatial_id = static_cast<int>(bits.read(2));
        bits.read(3);
    }
    std::uint64_t size = 0;
    if (sized) {
        for (int byte = 0;; ++byte) {
            if (byte == 8) return std::nullopt;
            const std::uint32_t next = bits.read(8);
            size |= std::uint64_t{next & 0x7f} << 7 * byte;
            if ((next & 0x80) == 0) break;
        }
    }
    if (!bits.ok()) return std::nullopt;
    const std::size_t header = bits.bytes_read();
    if (!sized) size = rest.size() - header;
    if (size > rest.size() - header) return std::nullopt;
    unit.whole = rest.substr(0, header + size);
    unit.payload = unit.whole.substr(header);
    rest.remove_prefix(unit.whole.size());
    return unit;
}

std::optional<Sequence> sequence_of(std::string_view unit) {
    static_assert(DAV1D_MAX_OPERATING_POINTS <= std::tuple_size_v<decltype(Sequence::operating_points)>);
    Dav1dSequenceHeader header{};
    if (dav1d_parse_sequence_header(&header, reinterpret_cast<const std::uint8_t*>(unit.data()), unit.size()) != 0) {
        return std::nullopt;
    }
    Sequence sequence{
        .largest = std::int64_t{header.max_width} * header.max_height,
        .width = header.max_width,
        .height = header.max_height,
        .deep_samples = header.hbd != 0,
        .width_bits = header.width_n_bits,
        .height_bits = header.height_n_bits,
        .still_picture_only = header.reduced_still_picture_header != 0,
        .frame_id_bits = header.frame_id_numbers_present ? header.frame_id_n_bits : 0,
        .reference_id_bits = header.frame_id_numbers_present ? header.delta_frame_id_n_bits : 0,
        .presentation_time_bits = header.decoder_model_info_present && !header.equal_picture_interval
                                      ? header.frame_presentation_delay_length
                                      : 0,
        .removal_time_bits = header.decoder_model_info_present ? header.buffer_removal_delay_length : 0,
        .order_hint_bits = header.order_hint ? header.order_hint_n_bits : 0,
        .screen_content_tools = header.screen_content_tools,
        .integer_motion = header.force_integer_mv,
        .operating_point_count = std::clamp(header.num_operating_points, 0, int{DAV1D_MAX_OPERATING_POINTS}),
    };
    for (int point = 0; point < sequence.operating_point_count; ++point) {
        sequence.operating_points[point] = {
            .layers = header.operating_points[point].idc,
            .removal_times = header.operating_points[point].decoder_model_param_present != 0};
    }
    return sequence;
}

/// Where readers of the format differ: whether a switch frame says which references it replaces, as others do,
/// and whether a frame that replaces them all still gives their order hints. Each way is read, and the larger
/// size counts.
struct Reading {
    bool switch_tells_references = false;
    bool hints_when_all_replaced = false;
};

std::optional<std::int64_t> explicit_size(BitReader& bits, const Sequence& sequence, bool own_size) {
    if (!own_size) return sequence.largest;
    const std::int64_t width = std::int64_t{bits.read(sequence.width_bits)} + 1;
    const std::int64_t height = std::int64_t{bits.read(sequence.height_bits)} + 1;
    if (!bits.ok()) return std::nullopt;
    return width * height;
}

/// Sets `ambiguous` where the ways of reading differ for this frame.
std::optional<std::int64_t> frame_pixels(BitReader bits, const Sequence& sequence, const Unit& unit, Reading reading,
                                         bool& ambiguous) {
    unsigned type = KEY;
    bool shown = true;
    bool error_resilient = true;
    if (!sequence.still_picture_only) {
        if (bits.read(1) != 0) return std::nullopt;  // It shows a picture decoded before.
        type = bits.read(2);
        shown = bits.read(1) != 0;
        if (shown) bits.skip(sequence.presentation_time_bits);
        if (!shown) bits.read(1);  // Whether it may be shown later.
        error_resilient = type == SWITCH || (type == KEY && shown) || bits.read(1) != 0;
    }
    const bool intra = type == KEY || type == INTRA_ONLY;
    bits.read(1);  // Whether it updates probabilities.
    const bool screen_content =
        sequence.screen_content_tools == 2 ? bits.read(1) != 0 : sequence.screen_content_tools != 0;
    if (screen_content && sequence.integer_motion == 2) bits.read(1);
    bits.skip(sequence.frame_id_bits);
    const bool own_size = type == SWITCH || (!sequence.still_picture_only && bits.read(1) != 0);
    bits.skip(sequence.order_hint_bits);
    if (!intra && !error_resilient) bits.read(3);  // Which reference's probabilities it starts from.
    if (sequence.removal_time_bits > 0 && bits.read(1) != 0) {
        for (int point = 0; point < sequence.operating_point_count; ++point) {
            const auto [layers, removal_times] = sequence.operating_points[point];
            const bool decoded =
                layers == 0 || ((layers >> unit.temporal_id & 1) && (layers >> (unit.spatial_id + 8) & 1));
            if (removal_times && decoded) bits.skip(sequence.removal_time_bits);
        }
    }
    unsigned replaced = ALL_REFERENCES;
    ambiguous = ambiguous || type == SWITCH;
    if (!(type == KEY && shown) && (type != SWITCH || reading.switch_tells_references)) replaced = bits.read(8);
    ambiguous = ambiguous || (!intra && replaced == ALL_REFERENCES && error_resilient && sequence.order_hint_bits > 0);
    if ((replaced != ALL_REFERENCES || (!intra && reading.hints_when_all_replaced)) && error_resilient) {
        bits.skip(std::int64_t{8} * sequence.order_hint_bits);
    }
    if (intra) return explicit_size(bits, sequence, own_size);

    const bool short_references = sequence.order_hint_bits > 0 && bits.read(1) != 0;
    if (short_references) bits.read(6);
    for (int reference = 0; reference < REFERENCES; ++reference) {
        if (!short_references) bits.read(3);
        bits.skip(sequence.reference_id_bits);
    }
    if (own_size && !error_resilient) {
        for (int reference = 0; reference < REFERENCES; ++reference) {
            if (bits.read(1) != 0) return std::nullopt;  // It takes that reference's size.
        }
    }
    return explicit_size(bits, sequence, own_size);
}

std::int64_t frame_pixels(const Unit& unit, const Sequence& sequence) {
    bool ambiguous = false;
    std::int64_t largest = frame_pixels(BitReader(unit.payload), sequence, unit, {}, ambiguous).value_or(0);
    if (!ambiguous) return largest;
    for (const Reading reading : {Reading{true, false}, Reading{false, true}, Reading{true, true}}) {
        largest =
            std::max(largest, frame_pixels(BitReader(unit.payload), sequence, unit, reading, ambiguous).value_or(0));
    }
    return largest;
}

bool makes_pictures(unsigned type) {
    return type == SEQUENCE_HEADER || type == TEMPORAL_DELIMITER || type == FRAME_HEADER || type == TILE_GROUP ||
           type == FRAME || type == REDUNDANT_FRAME_HEADER;
}

std::int64_t tiles_a_side(int pixels) {
    return std::clamp((pixels + SMALLEST_SUPERBLOCK - 1) / SMALLEST_SUPERBLOCK, 1, MOST_TILES_A_SIDE);
}

}  // namespace

std::int64_t most_units(const std::optional<Sequence>& sequence) {
    std::int64_t tiles = 1;
    int spatial_layers = 1;
    if (sequence) {
        tiles = tiles_a_side(sequence->width) * tiles_a_side(sequence->height);
        for (int point = 0; point < sequence->operating_point_count; ++point) {
            const auto layers = static_cast<unsigned>(sequence->operating_points[point].layers) >> 8 & 0xf;
            spatial_layers = std::max(spatial_layers, std::popcount(layers));
        }
    }
    const std::int64_t frames = std::int64_t{REFERENCE_SLOTS + 1} * spatial_layers;
    return frames * (1 + 2 * tiles) + 2;
}

rt::Result<std::vector<std::string_view>> picture_units(std::string_view data, std::int64_t most) {
    std::vector<std::string_view> kept;
    for (std::int64_t count = 1; !data.empty(); ++count) {
        if (count > most) return rt::fail("more units than an honest frame of its pictures holds, {} at most", most);
        const auto unit = next_unit(data);
        if (!unit) return rt::fail("a unit that breaks the format's rules");
        if (makes_pictures(unit->type)) kept.push_back(unit->whole);
    }
    return kept;
}

std::int64_t stated_pixels(std::string_view data, std::optional<Sequence>& sequence) {
    std::int64_t largest = 0;
    std::string_view last_sequence_header;
    int sequence_headers = 0;
    while (!data.empty()) {
        const auto unit = next_unit(data);
        if (!unit) break;
        if (unit->type == SEQUENCE_HEADER && unit->whole != last_sequence_header) {
            if (++sequence_headers > MOST_SEQUENCE_HEADERS) return std::numeric_limits<std::int64_t>::max();
            // The decoder keeps the one it had, and decodes nothing more of this unit.
            const auto read = sequence_of(unit->whole);
            if (!read) break;
            sequence = read;
            last_sequence_header = unit->whole;
            largest = std::max(largest, read->largest);
        } else if ((unit->type == FRAME_HEADER || unit->type == FRAME || unit->type == REDUNDANT_FRAME_HEADER) &&
                   sequence) {
            largest = std::max(largest, frame_pixels(*unit, *sequence));
        }
    }
    return largest;
}

}  // namespace prask::av1
