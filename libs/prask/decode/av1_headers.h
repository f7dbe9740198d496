// What the units of an AV1 temporal unit say of the pictures that they make, read before they are decoded. A
// sequence header states the largest picture of its frames, but a frame's header may state a size of its own. And
// which of the units the pictures are made of, apart from those that a decoder of pictures has no use for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rt/error.h"

namespace prask::av1 {

/// What a sequence header tells of how its frames' headers are laid out.
struct Sequence {
    struct OperatingPoint {
        int layers = 0;  ///< Which temporal (low bits) and spatial layers (from bit 8) it decodes; 0 for all.
        bool removal_times = false;
    };

    std::int64_t largest = 0;  ///< Pixels.
    int width = 0;             ///< Of the largest picture.
    int height = 0;
    bool deep_samples = false;  ///< Of more than 8 bits, which take the decoder twice the memory.
    int width_bits = 0;
    int height_bits = 0;
    bool still_picture_only = false;  ///< Its frames' headers are reduced to a key frame's.
    int frame_id_bits = 0;            ///< 0 when frames carry no ids.
    int reference_id_bits = 0;
    int presentation_time_bits = 0;  ///< 0 when frames tell no time.
    int removal_time_bits = 0;       ///< 0 when frames tell none.
    int order_hint_bits = 0;
    int screen_content_tools = 0;  ///< 0 or 1, or 2 where each frame tells.
    int integer_motion = 0;        ///< The same.
    int operating_point_count = 0;
    std::array<OperatingPoint, 32> operating_points{};
};

/// The pixels of the largest picture that the units of `data` state, as the decoder reads them in order: each
/// sequence header's largest, and each frame header's size as the sequence header before it lays it out, which is
/// `sequence` at first and the newest sequence header after. A frame that takes a reference's size states none.
/// Reading stops at a unit that the decoder would refuse, as it stops decoding there. A unit of more different
/// sequence headers than any encoder writes is taken to state more than any limit allows.
std::int64_t stated_pixels(std::string_view data, std::optional<Sequence>& sequence);

/// The most units of any kind that an honest temporal unit of `sequence`'s pictures holds: on each spatial layer a
/// frame for each reference slot and the one shown, each of a tile group for each tile that its largest picture may
/// have and a redundant frame header before each, with a temporal delimiter and a sequence header. Of a stream that
/// has no sequence header yet, whose frames the decoder refuses, as many as of pictures of one tile.
std::int64_t most_units(const std::optional<Sequence>& sequence);

/// The units of `data` that its pictures are made of, each whole and in order: temporal delimiters, sequence headers,
/// frame headers and tile groups. Metadata, padding, tile lists and units of reserved types are left out: a decoder
/// hands metadata on with each picture decoded after it, and so keeps it for as long as that picture is a reference,
/// and shows no picture the worse for any of them. Fails where a unit breaks the format's rules, as the decoder would
/// stop there, and where `data` holds more than `most` units of any kind.
rt::Result<std::vector<std::string_view>> picture_units(std::string_view data, std::int64_t most);

}  // namespace prask::av1
