// That every AV1 frame's own size is seen, wherever its sequence header stands, and held to the decoder's limit.
#include <gmock/gmock.h>

#include "prask/decode/av1_headers.h"
#include "prask/decode/decoder.h"
#include "studio/resizing_streams.h"
#include "support/support.h"

namespace prask {
namespace {

using support::error_of;
using support::must;
using testing::HasSubstr;

vadro::VideoFrame unit_of(std::string data) {
    vadro::VideoFrame frame;
    mutable_encoded_frames(frame, CodecFormat::AV1).add_frames()->set_data(std::move(data));
    return frame;
}

/// The picture that decoding `data` shows, or an error.
Result<Size> shown(Decoder& decoder, const std::string& data) {
    ImageRgb image;
    TRY(decoder.handle_video_frame(unit_of(data), image));
    return Size{image.w, image.h};
}

/// Bits of `data` from bit `at` on, or written there.
std::uint32_t bits_at(const std::string& data, int at, int count) {
    std::uint32_t value = 0;
    for (int bit = at; bit < at + count; ++bit)
        value = value << 1 | (static_cast<std::uint8_t>(data[bit / 8]) >> (7 - bit % 8) & 1);
    return value;
}

void set_bits(std::string& data, int at, int count, std::uint32_t value) {
    for (int bit = at; bit < at + count; ++bit) {
        const auto mask = static_cast<char>(1 << (7 - bit % 8));
        data[bit / 8] =
            static_cast<char>(value >> (at + count - 1 - bit) & 1 ? data[bit / 8] | mask : data[bit / 8] & ~mask);
    }
}

/// `unit`, whose sequence header the encoder laid out as it does with one operating point and no timing, with the
/// largest size that the header allows replaced.
std::string allowing(std::string unit, Size largest, Size replaced) {
    constexpr int PAYLOAD = 4 * 8;  // After a temporal delimiter and the sequence header's own header.
    EXPECT_EQ(unit.substr(0, 3), std::string("\x12\x00\x0a", 3));
    const int at = PAYLOAD + 29 + (bits_at(unit, PAYLOAD + 24, 5) > 7 ? 1 : 0);
    const int width_bits = static_cast<int>(bits_at(unit, at, 4)) + 1;
    const int height_bits = static_cast<int>(bits_at(unit, at + 4, 4)) + 1;
    EXPECT_EQ(bits_at(unit, at + 8, width_bits) + 1, largest.width);
    EXPECT_EQ(bits_at(unit, at + 8 + width_bits, height_bits) + 1, largest.height);
    set_bits(unit, at + 8, width_bits, replaced.width - 1);
    set_bits(unit, at + 8 + width_bits, height_bits, replaced.height - 1);
    return unit;
}

TEST(Av1Sizes, AFrameThatStatesMoreThanItsSequenceHeaderAllowsIsHeldToTheLimit) {
    constexpr Size LARGEST{1280, 960}, FIRST{640, 480}, ALLOWED{320, 240};
    studio::Av1Stream stream(LARGEST, FIRST);
    const std::string key = allowing(stream.next(FIRST), LARGEST, ALLOWED);
    EXPECT_EQ(stated_pixels(unit_of(key)), FIRST.pixels());

    Decoder decoder(CodecFormat::AV1);
    decoder.limit_pixels(FIRST.pixels() - 1);
    EXPECT_THAT(error_of(shown(decoder, key)), HasSubstr("unsupported picture size"));
    decoder.limit_pixels(FIRST.pixels());
    EXPECT_EQ(must(shown(decoder, key)), FIRST);  // The library takes the frame's size, whatever the header allows.

    // Cut short, it says at most what it would whole.
    for (std::size_t length = 0; length < key.size(); ++length) {
        EXPECT_THAT(stated_pixels(unit_of(key.substr(0, length))), testing::AnyOf(0, ALLOWED.pixels(), FIRST.pixels()))
            << length << " bytes";
    }
}

TEST(Av1Sizes, APictureOfMoreThan8BitsIsRefusedBeforeItIsDecoded) {
    studio::Av1Stream stream({64, 64}, {64, 64}, {.ten_bits = true});
    Decoder decoder(CodecFormat::AV1);
    EXPECT_EQ(error_of(shown(decoder, stream.next({64, 64}))), "dav1d: unsupported picture of more than 8 bpc");
    const std::string next = stream.next({64, 64});
    EXPECT_EQ(decoder.stated_pixels(unit_of(next)), 0);
    EXPECT_FALSE(shown(decoder, next));  // The library has no sequence header for it.
}

TEST(Av1Sizes, AUnitOfManySequenceHeadersCostsLittleToRead) {
    constexpr Size LARGEST{1280, 960};
    const std::string key = studio::Av1Stream(LARGEST, LARGEST).next(LARGEST);
    // A temporal delimiter, then the sequence header with a length of one byte.
    ASSERT_EQ(key.substr(0, 3), std::string("\x12\x00\x0a", 3));
    const std::size_t frame = 4 + static_cast<std::uint8_t>(key[3]);
    const std::string delimiter = key.substr(0, 2), header = key.substr(2, frame - 2), rest = key.substr(frame);

    std::string repeated = delimiter;
    for (int copy = 0; copy < 100'000; ++copy) repeated += header;
    std::string different = delimiter;
    for (int side = 0; side < 9; ++side) different += allowing(key, LARGEST, {64 + side, 64}).substr(2, header.size());

    const Instant start = Clock::now();
    EXPECT_EQ(stated_pixels(unit_of(repeated + rest)), LARGEST.pixels());
    EXPECT_EQ(stated_pixels(unit_of(different + rest)), std::numeric_limits<std::int64_t>::max());
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Av1Sizes, AFrameIsReadByTheSequenceHeaderOfAnEarlierUnit) {
    constexpr Size LARGE{640, 480}, SMALL{320, 240};
    studio::Av1Stream stream(LARGE, LARGE);
    Decoder decoder(CodecFormat::AV1);
    EXPECT_EQ(must(shown(decoder, stream.next(LARGE))), LARGE);
    EXPECT_EQ(must(shown(decoder, stream.next(LARGE))), LARGE);

    decoder.limit_pixels(SMALL.pixels());
    const std::string smaller = stream.next(SMALL);
    EXPECT_EQ(stated_pixels(unit_of(smaller)), 0);  // Alone it can't be read, but the decoder reads it before decoding.
    EXPECT_EQ(decoder.stated_pixels(unit_of(smaller)), SMALL.pixels());
    EXPECT_EQ(must(shown(decoder, smaller)), SMALL);
    const std::string larger = stream.next(LARGE);
    EXPECT_EQ(decoder.stated_pixels(unit_of(larger)), LARGE.pixels());
    EXPECT_THAT(error_of(shown(decoder, larger)), HasSubstr("unsupported picture size"));
    decoder.limit_pixels(LARGE.pixels());
    EXPECT_EQ(must(shown(decoder, larger)), LARGE);
}

TEST(Av1Sizes, EachLayoutOfAFrameHeaderIsReadAsTheLibraryReadsIt) {
    // No frame may be less than half as large as a reference.
    constexpr Size LARGE{640, 480}, SMALL{480, 360}, SMALLER{352, 264};
    const struct {
        const char* kind;
        studio::Av1Layout layout;
    } cases[] = {
        {"plain", {}},
        {"error resilient, with frame ids", {.error_resilient = true}},
        {"with a decoder model", {.decoder_model = true}},
        {"with switch frames", {.switch_frames = 2}},
        {"all of them", {.error_resilient = true, .decoder_model = true, .switch_frames = 3}},
    };
    for (const auto& [kind, layout] : cases) {
        studio::Av1Stream stream(LARGE, LARGE, layout);
        Decoder decoder(CodecFormat::AV1);
        std::optional<av1::Sequence> sequence;
        bool smaller_stated = false;
        for (const Size size : {LARGE, LARGE, SMALL, SMALL, SMALLER, SMALLER, LARGE, SMALL}) {
            const std::string unit = stream.next(size);
            const std::int64_t stated = av1::stated_pixels(unit, sequence);
            const auto seen = shown(decoder, unit);
            ASSERT_TRUE(seen) << kind << ", " << size.width << ": " << seen.error().message();
            EXPECT_EQ(*seen, size) << kind;
            // A frame may take a reference's size, or state it again.
            EXPECT_THAT(stated, testing::AnyOf(0, size.pixels())) << kind << ", " << size.width;
            smaller_stated = smaller_stated || (size == SMALLER && stated == size.pixels());
        }
        EXPECT_TRUE(smaller_stated) << kind;
    }
}

}  // namespace
}  // namespace prask
