// That the library is given only the units of an AV1 temporal unit that its pictures are made of, and that a temporal
// unit of more units than an honest one holds is refused, with the next key frame shown.
#include <gmock/gmock.h>

#include "prask/decode/av1_headers.h"
#include "prask/decode/decoder.h"
#include "studio/resizing_streams.h"
#include "support/support.h"

namespace prask {
namespace {

using support::error_of;
using support::must;

constexpr Size PICTURE{128, 96};
enum Type : unsigned { METADATA = 5, FRAME = 6, TILE_LIST = 8, RESERVED = 9, PADDING = 15 };

std::string leb128(std::size_t value) {
    std::string bytes;
    do {
        bytes += static_cast<char>((value & 0x7f) | (value >> 7 ? 0x80 : 0));
        value >>= 7;
    } while (value);
    return bytes;
}

struct Shape {
    bool extended = false;  ///< Of temporal layer 0 and spatial layer 0.
    bool sized = true;      ///< Otherwise it runs to the end of its temporal unit.
};

std::string unit(unsigned type, const std::string& payload, Shape shape = {}) {
    std::string bytes(1, static_cast<char>(type << 3 | (shape.extended ? 4 : 0) | (shape.sized ? 2 : 0)));
    if (shape.extended) bytes += '\0';
    if (shape.sized) bytes += leb128(payload.size());
    return bytes + payload;
}

/// ITU-T T.35 metadata, which the library hands on with each picture decoded after it.
std::string t35(std::size_t size) {
    return "\x04\xb5" + std::string(size, 'x') + "\x80";
}

/// A key frame's temporal unit, as the encoder lays it out: a temporal delimiter, the sequence header and the frame,
/// of its header and its tile group in one unit.
struct KeyFrame {
    std::string delimiter, sequence_header, frame;

    KeyFrame() {
        const std::string whole = studio::Av1Stream(PICTURE, PICTURE).next(PICTURE);
        EXPECT_EQ(whole.substr(0, 3), std::string("\x12\x00\x0a", 3)) << "not laid out as thought";
        const std::size_t frame_at = 4 + static_cast<std::uint8_t>(whole[3]);
        delimiter = whole.substr(0, 2);
        sequence_header = whole.substr(2, frame_at - 2);
        frame = whole.substr(frame_at);
        EXPECT_EQ(frame[0], static_cast<char>(FRAME << 3 | 2)) << "not laid out as thought";
    }

    std::string whole() const { return delimiter + sequence_header + frame; }

    /// Without its header and size.
    std::string frame_payload() const {
        std::size_t at = 1;
        while (static_cast<std::uint8_t>(frame[at]) & 0x80) ++at;
        return frame.substr(at + 1);
    }
};

vadro::VideoFrame key_frame_of(std::string data) {
    vadro::VideoFrame frame;
    auto* part = mutable_encoded_frames(frame, CodecFormat::AV1).add_frames();
    part->set_data(std::move(data));
    part->set_key(true);
    return frame;
}

Result<Size> shown(Decoder& decoder, const std::string& data) {
    ImageRgb image;
    const auto chroma = TRY(decoder.handle_video_frame(key_frame_of(data), image));
    if (!chroma) return fail("no picture");
    return Size{image.w, image.h};
}

std::string joined(const std::vector<std::string_view>& units) {
    std::string bytes;
    for (const std::string_view unit : units) bytes += unit;
    return bytes;
}

TEST(Av1Units, WhatThePicturesAreNotMadeOfIsLeftOut) {
    const KeyFrame key;
    constexpr Shape extended{.extended = true}, unsized{.sized = false};
    const struct {
        const char* what;
        std::string given;
        std::string kept;
    } cases[] = {
        {"metadata after the delimiter", key.delimiter + unit(METADATA, t35(4096)) + key.sequence_header + key.frame,
         key.whole()},
        {"metadata of a layer, with an extension header",
         key.delimiter + key.sequence_header + unit(METADATA, t35(16), extended) + key.frame, key.whole()},
        {"padding, a tile list and a reserved unit",
         key.delimiter + unit(PADDING, "pad") + key.sequence_header + unit(TILE_LIST, "list") + key.frame +
             unit(RESERVED, ""),
         key.whole()},
        {"padding without a size, to the end", key.whole() + unit(PADDING, "\x80rest", unsized), key.whole()},
        {"a frame without a size, after metadata",
         key.delimiter + key.sequence_header + unit(METADATA, t35(8)) + unit(FRAME, key.frame_payload(), unsized),
         key.delimiter + key.sequence_header + unit(FRAME, key.frame_payload(), unsized)},
        {"a frame of a layer, with an extension header",
         key.delimiter + key.sequence_header + unit(METADATA, t35(8)) + unit(FRAME, key.frame_payload(), extended),
         key.delimiter + key.sequence_header + unit(FRAME, key.frame_payload(), extended)},
    };
    for (const auto& [what, given, kept] : cases) {
        EXPECT_EQ(joined(must(av1::picture_units(given, 1000))), kept) << what;
        Decoder decoder(CodecFormat::AV1);
        const auto seen = shown(decoder, given);
        EXPECT_EQ(error_of(seen), "(success)") << what;
        if (seen) EXPECT_EQ(*seen, PICTURE) << what;
    }
}

TEST(Av1Units, AnHonestUnitHoldsFewerUnitsThanTheBound) {
    std::optional<av1::Sequence> sequence;
    const KeyFrame key;
    av1::stated_pixels(key.whole(), sequence);
    ASSERT_TRUE(sequence);
    // Two tiles a side, so a frame of at most four tile groups and the frame headers between them.
    EXPECT_EQ(av1::most_units(sequence), 9 * (1 + 2 * 4) + 2);
    EXPECT_EQ(av1::most_units(std::nullopt), 9 * (1 + 2) + 2);

    std::string with_metadata = key.delimiter + key.sequence_header;
    for (int copy = 0; copy < 20; ++copy) with_metadata += unit(METADATA, t35(4));
    Decoder decoder(CodecFormat::AV1);
    EXPECT_EQ(must(shown(decoder, with_metadata + key.frame)), PICTURE);
}

TEST(Av1Units, AUnitThatNoHonestEncoderWritesIsRefusedAndTheNextKeyFrameShown) {
    const KeyFrame key;
    std::string padded = key.whole();
    for (int copy = 0; copy < 100; ++copy) padded += unit(PADDING, "");
    const struct {
        const char* what;
        std::string given;
        const char* error;
    } cases[] = {
        {"more units than a frame of its pictures holds", padded,
         "dav1d: more units than an honest frame of its pictures holds, 83 at most"},
        {"a unit that sets the forbidden bit", key.whole() + static_cast<char>(0x80 | PADDING << 3 | 2) + '\0',
         "dav1d: a unit that breaks the format's rules"},
        {"a unit that runs past the end", key.whole() + unit(PADDING, "pad").substr(0, 3),
         "dav1d: a unit that breaks the format's rules"},
    };
    for (const auto& [what, given, error] : cases) {
        Decoder decoder(CodecFormat::AV1);
        EXPECT_EQ(error_of(shown(decoder, given)), error) << what;
        EXPECT_EQ(error_of(shown(decoder, key.whole())), "(success)") << what;
    }
}

}  // namespace
}  // namespace prask
