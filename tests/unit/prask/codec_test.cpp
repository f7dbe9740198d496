// What the pipeline relies on from every encoder and decoder, and from the recorder.
#include <gmock/gmock.h>

#include <malloc.h>

#include <bit>
#include <fstream>
#include <random>

#include "prask/decode/decoder.h"
#include "prask/decode/picture_decoder.h"
#include "prask/decode/picture_memory.h"
#include "prask/encode/encoder.h"
#include "prask/encode/vt/availability.h"
#include "prask/encode/vt/vt_encoder.h"
#include "prask/record/recorder.h"
#include "studio/studio.h"
#include "support/support.h"

namespace prask {
namespace {

using enum CodecFormat;
using studio::Picture;
using support::error_of;
using support::must;
using testing::HasSubstr;

constexpr Size SMALL{320, 240};

/// An encoder that is fed a scrolling page.
struct Source {
    explicit Source(const EncoderCfg& cfg) : size(cfg.size), encoder(must(Encoder::create(cfg, false))) {
        Decoder::set_vt_decoding(true);
    }

    vadro::VideoFrame next(std::int64_t after_ms = 33) {
        shown = Picture::page(size, scroll += 7);
        return must(encoder->encode_to_message(studio::EncoderInput(shown, encoder->yuvfmt()), ms += after_ms));
    }

    Size size;
    std::unique_ptr<EncoderApi> encoder;
    Picture shown;
    int scroll = 0;
    std::int64_t ms = 0;
};

Picture decode(Decoder& decoder, const vadro::VideoFrame& frame) {
    ImageRgb image;
    must(decoder.handle_video_frame(frame, image));
    return {{image.w, image.h}, image.raw};
}

std::string codec_name(const testing::TestParamInfo<CodecFormat>& test) {
    return std::string(to_string(test.param));
}

class EveryCodec : public testing::TestWithParam<CodecFormat> {
protected:
    Source source{{.codec = GetParam(), .size = SMALL, .quality = 20}};
};

INSTANTIATE_TEST_SUITE_P(, EveryCodec, testing::Values(VP8, VP9, AV1, H264, H265), codec_name);

TEST_P(EveryCodec, ARequestedKeyFrameStandsAloneAndOutlivesAFailure) {
    source.next();
    source.next();
    source.encoder->request_keyframe();
    const std::vector<std::uint8_t> too_short(100);
    EXPECT_FALSE(source.encoder->encode_to_message(Yuv{too_short}, source.ms + 1));

    const auto key = source.next();
    EXPECT_TRUE(contains_key_frame(key));
    Decoder latecomer(GetParam());
    EXPECT_GT(studio::psnr(source.shown, decode(latecomer, key)), 30);
    EXPECT_FALSE(contains_key_frame(source.next()));
}

TEST_P(EveryCodec, TheDecoderSurvivesGarbageAndResumesAtAKeyFrame) {
    const std::vector<vadro::VideoFrame> sound{source.next(), source.next()};
    Decoder decoder(GetParam());
    ImageRgb image;
    std::minstd_rand random(1);
    for (std::size_t round = 0; round < 120; ++round) {
        vadro::VideoFrame frame = sound[round % 2];
        Bytes& data = *mutable_encoded_frames(frame, GetParam()).mutable_frames(0)->mutable_data();
        if (round % 3 == 0) data.resize(random() % data.size());
        const std::size_t flips = round % 3 == 1 ? data.size() : 4;
        for (std::size_t i = 0; i < flips && !data.empty(); ++i) data[random() % data.size()] = char(random());
        if (round % 10 == 0) data.clear();
        std::ignore = decoder.handle_video_frame(frame, image);
    }
    source.encoder->request_keyframe();
    const auto key = source.next();
    EXPECT_GT(studio::psnr(source.shown, decode(decoder, key)), 30);
}

TEST_P(EveryCodec, AKeyFrameStatesItsSizeAndIsRefusedBeforeDecodingWhenThatPassesTheLimit) {
    const auto key = source.next();
    const Picture shown = source.shown;
    EXPECT_EQ(stated_pixels(key), SMALL.pixels());
    EXPECT_EQ(stated_pixels(source.next()), 0);

    Decoder decoder(GetParam());
    ImageRgb image;
    decoder.limit_pixels(SMALL.pixels() - 1);
    EXPECT_THAT(error_of(decoder.handle_video_frame(key, image)), HasSubstr("unsupported picture size"));
    EXPECT_TRUE(image.raw.empty());
    decoder.limit_pixels(SMALL.pixels());
    EXPECT_GT(studio::psnr(shown, decode(decoder, key)), 30);
}

/// The bit rate over a few seconds of a picture that no encoder can afford.
double kbps_of_noise(EncoderApi& encoder, std::int64_t& ms, int fps) {
    constexpr int WARM_UP_SECONDS = 2;
    constexpr int SECONDS = 3;
    std::minstd_rand random(ms + 1);
    Picture picture = Picture::page(SMALL);
    std::size_t bytes = 0;
    for (int index = -WARM_UP_SECONDS * fps; index < SECONDS * fps; ++index) {
        for (int spot = 0; spot < 3000; ++spot)
            picture.fill({int(random() % 316), int(random() % 236), 4, 4}, random());
        const auto frame = encoder.encode_to_message(studio::EncoderInput(picture, encoder.yuvfmt()), ms += 1000 / fps);
        if (frame && index >= 0) bytes += frame->ByteSizeLong();
    }
    return bytes * 8.0 / 1000 / SECONDS;
}

class H26x : public testing::TestWithParam<CodecFormat> {};

INSTANTIATE_TEST_SUITE_P(, H26x, testing::Values(H264, H265), codec_name);

TEST_P(H26x, TheBitRateHoldsAtAnyFrameRateAndChangesLive) {
    const auto encoder = must(Encoder::create({.codec = GetParam(), .size = SMALL, .fps = 15}, false));
    std::int64_t ms = 0;
    for (const auto [quality, fps] : {std::pair{5.0f, 50}, {5.0f, 10}, {10.0f, 25}}) {
        must(encoder->set_quality(quality));
        EXPECT_EQ(encoder->bitrate(), 200 * quality);
        EXPECT_NEAR(kbps_of_noise(*encoder, ms, fps) / encoder->bitrate(), 1, 0.3) << fps << " fps";
    }
}

TEST_P(H26x, SaysWhenAStarvedPictureHasComeOutSharp) {
    Source source({.codec = GetParam(), .size = {640, 480}, .quality = 0.1f});
    Decoder decoder(GetParam());
    decode(decoder, source.next());
    source.scroll += 1000;
    Picture seen = decode(decoder, source.next());
    EXPECT_FALSE(source.encoder->converged());

    const studio::EncoderInput still(source.shown, source.encoder->yuvfmt());
    for (int round = 0; round < 200 && !source.encoder->converged(); ++round) {
        seen = decode(decoder, must(source.encoder->encode_to_message(still, source.ms += 100)));
    }
    EXPECT_TRUE(source.encoder->converged());
    EXPECT_GT(studio::psnr(source.shown, seen), 36);
}

TEST_P(H26x, ParametersStateTheSizeWhereverTheyStandInAFrame) {
    Source source({.codec = GetParam(), .size = {1366, 768}});
    const std::int64_t stated = 1376 * 768;  // In whole blocks of 16.
    const vadro::VideoFrame first = source.next();
    const std::string key = encoded_frames(first)->frames(0).data();
    vadro::VideoFrame later = source.next();
    std::string& data = *mutable_encoded_frames(later, GetParam()).mutable_frames(0)->mutable_data();
    EXPECT_EQ(stated_pixels(later), 0);

    const std::string slices = data;
    const std::string parameters_start =
        GetParam() == H264 ? std::string("\0\0\1\x67", 4) : std::string("\0\0\1\x42\x01", 5);
    const std::size_t parameters = key.find(parameters_start);
    ASSERT_NE(parameters, std::string::npos);
    const struct {
        std::string data;
        std::int64_t stated;
    } cases[] = {
        {key, stated},
        {slices + key, stated},
        {slices + key.substr(0, parameters + parameters_start.size() + 4), 0},  // Cut short, they say nothing.
    };
    for (const auto& [bytes, expected] : cases) {
        data = bytes;
        EXPECT_EQ(stated_pixels(later), expected) << bytes.size() << " bytes";
    }

    // The library pads the rows of a picture whose width is odd, and must not count that against it.
    Decoder decoder(GetParam());
    decoder.limit_pixels(stated);
    ImageRgb image;
    must(decoder.handle_video_frame(first, image));
    EXPECT_EQ(image.w, 1366);
}

/// What the heap holds, of small allocations and of those mapped on their own.
std::int64_t heap_bytes() {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<std::int64_t>(heap.uordblks + heap.hblkhd);
}

/// The frame's data with `prefix` before it.
vadro::VideoFrame after(const std::string& prefix, vadro::VideoFrame frame, CodecFormat format) {
    std::string& data = *mutable_encoded_frames(frame, format).mutable_frames(0)->mutable_data();
    data = prefix + data;
    return frame;
}

/// A unit of supplemental information of `messages` of user data of `size` bytes each, which no decoder needs.
std::string user_data(CodecFormat format, std::size_t messages, std::size_t size) {
    std::string unit = format == H264 ? std::string("\0\0\1\x06", 4) : std::string("\0\0\1\x4e\x01", 5);
    const std::size_t payload = 16 + size;  // A UUID, then the data.
    for (std::size_t message = 0; message < messages; ++message) {
        unit += '\x05' + std::string(payload / 255, '\xff') + char(payload % 255) + std::string(payload, 'x');
    }
    return unit + '\x80';
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string units;
    for (std::size_t copy = 0; copy < count; ++copy) units += unit;
    return units;
}

TEST_P(H26x, WhatOnlyTellsOfThePicturesCostsNothingToKeep) {
    const CodecFormat format = GetParam();
    const std::string filler = format == H264 ? std::string("\0\0\1\x0c", 4) : std::string("\0\0\1\x4c\x01", 5);
    const std::string delimiter =
        format == H264 ? std::string("\0\0\1\x09\xf0", 5) : std::string("\0\0\1\x46\x01\x50", 6);
    const struct {
        std::string_view name;
        std::string prefix;
    } cases[] = {
        {"100,000 units of filler", repeated(filler, 100'000)},
        {"100,000 delimiters of access units", repeated(delimiter, 100'000)},
        {"8 MB of user data", user_data(format, 1, 8 << 20)},
        {"100,000 messages of user data", user_data(format, 100'000, 16)},
    };
    Source source({.codec = format, .size = SMALL});
    const std::vector<vadro::VideoFrame> frames{source.next(), source.next(), source.next()};
    const Picture shown = source.shown;
    for (const auto& [name, prefix] : cases) {
        const std::int64_t before = heap_bytes();
        Decoder decoder(format);
        Picture seen;
        for (const vadro::VideoFrame& frame : frames) seen = decode(decoder, after(prefix, frame, format));
        EXPECT_GT(studio::psnr(shown, seen), 30) << name;
        EXPECT_LT(heap_bytes() - before, 8 << 20) << name;
    }
}

/// The key frame with its picture parameters repeated after them `copies` times, as an encoder may repeat them.
vadro::VideoFrame with_picture_parameters_repeated(vadro::VideoFrame key, CodecFormat format, std::size_t copies) {
    std::string& data = *mutable_encoded_frames(key, format).mutable_frames(0)->mutable_data();
    const std::size_t parameters =
        data.find(format == H264 ? std::string("\0\0\1\x68", 4) : std::string("\0\0\1\x44", 4));
    EXPECT_NE(parameters, std::string::npos);
    const std::size_t slices = data.find(std::string("\0\0\1", 3), parameters + 3);
    data.insert(slices, repeated(data.substr(parameters, slices - parameters), copies));
    return key;
}

TEST_P(H26x, APacketOfMoreUnitsThanAPictureIsMadeOfIsRefusedAndThoseOfOneAreCounted) {
    const CodecFormat format = GetParam();
    Source source({.codec = format, .size = SMALL});
    const vadro::VideoFrame key = source.next();
    const Picture shown = source.shown;
    const auto with_copies = [&](std::size_t copies) { return with_picture_parameters_repeated(key, format, copies); };

    // As many as the picture has blocks of 16x16, as many slices as it could be cut in, are taken, and what the
    // library keeps of them is counted.
    const std::int64_t blocks = (SMALL.width / 16) * (SMALL.height / 16);
    const auto memory = std::make_shared<DecodingMemory>(std::int64_t{1} << 30);
    const auto cost = [&](const vadro::VideoFrame& frame) {
        const std::int64_t before = heap_bytes();
        Decoder decoder(format, memory);
        EXPECT_GT(studio::psnr(shown, decode(decoder, frame)), 30);
        return std::pair{heap_bytes() - before, decoder.memory_held()};
    };
    const auto [plain_heap, plain_held] = cost(key);
    const auto [copies_heap, copies_held] = cost(with_copies(blocks));
    EXPECT_GE(copies_held - plain_held, copies_heap - plain_heap);

    // Many more are refused before the library is given them, and the next key frame is shown.
    const std::int64_t before = heap_bytes();
    Decoder decoder(format, memory);
    ImageRgb image;
    EXPECT_THAT(error_of(decoder.handle_video_frame(with_copies(100'000), image)),
                HasSubstr("units, more than a picture of 300 blocks is made of"));
    EXPECT_LT(heap_bytes() - before, 8 << 20);
    EXPECT_GT(studio::psnr(shown, decode(decoder, key)), 30);
}

TEST_P(H26x, WhatTheLibraryKeptOfALargerPacketGoesAtAKeyFrameThatNeedsNothingBefore) {
    const CodecFormat format = GetParam();
    constexpr Size LARGE{3840, 2160};
    Source large({.codec = format, .size = LARGE});
    // As many units as the picture could be cut in slices, which the library keeps some 4 kB of each of.
    const vadro::VideoFrame crowded =
        with_picture_parameters_repeated(large.next(), format, (LARGE.width / 16) * (LARGE.height / 16));
    const Picture crowded_shown = large.shown;
    const auto memory = std::make_shared<DecodingMemory>(std::int64_t{1} << 30);
    const std::int64_t before = heap_bytes();
    Decoder decoder(format, memory);
    EXPECT_GT(studio::psnr(crowded_shown, decode(decoder, crowded)), 20);  // Coded at the first frame's rate.
    const std::int64_t crowded_heap = heap_bytes() - before;
    const std::int64_t crowded_held = decoder.memory_held();

    // The key frame of a stream that turns smaller, which brings its parameters, lets it go; and every picture is
    // shown.
    Source small({.codec = format, .size = SMALL});
    for (const bool key : {true, false}) {
        const vadro::VideoFrame frame = small.next();
        ASSERT_EQ(contains_key_frame(frame), key);
        EXPECT_GT(studio::psnr(small.shown, decode(decoder, frame)), 30) << key;
    }
    // A sanitizer's allocator keeps its own books, where the heap's count sees nothing.
    if (crowded_heap > 0) EXPECT_LT(heap_bytes() - before, crowded_heap - (100 << 20));
    EXPECT_LT(decoder.memory_held(), crowded_held - (100 << 20));
    EXPECT_EQ(memory->left(), (std::int64_t{1} << 30) - decoder.memory_held());
}

TEST_P(EveryCodec, WhatTheLibraryAllocatesIsCountedAndGivenBackAndABoundFailsTheFrame) {
    if (!Decoder(GetParam()).valid()) GTEST_SKIP() << "no decoder";
    const auto key = source.next();
    const std::int64_t others = stated_pixels(key) * other_bytes_per_pixel(GetParam());
    ASSERT_GT(others, 0);
    ImageRgb image;
    {
        const auto memory = std::make_shared<DecodingMemory>(std::int64_t{1} << 30);
        {
            Decoder decoder(GetParam(), memory);
            must(decoder.handle_video_frame(key, image));
            must(decoder.handle_video_frame(source.next(), image));
            // At least a picture of 4:2:0 samples is held, of every codec, besides the rest.
            EXPECT_GE(decoder.memory_held(), others + stated_pixels(key) * 3 / 2);
            EXPECT_EQ(memory->left(), (std::int64_t{1} << 30) - decoder.memory_held());
        }
        EXPECT_EQ(memory->left(), std::int64_t{1} << 30);
    }
    // Room for the rest, and not for a picture: the library's allocation fails, and with it the frame.
    const auto memory = std::make_shared<DecodingMemory>(others + 1024);
    Decoder decoder(GetParam(), memory);
    const auto refused = decoder.handle_video_frame(key, image);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(std::errc::not_enough_memory)) << refused.error().message();
}

/// Writes sequence parameters bit by bit, as an encoder would, with the bytes that keep a start code out of them.
class ParameterWriter {
public:
    ParameterWriter& bits(std::uint32_t value, int count) {
        while (count-- > 0) bits_.push_back(count < 32 && (value >> count & 1) != 0);
        return *this;
    }
    ParameterWriter& ue(std::uint32_t value) {
        const std::uint64_t code = std::uint64_t{value} + 1;
        const int length = std::bit_width(code);
        bits(0, length - 1);
        for (int bit = length - 1; bit >= 0; --bit) bits_.push_back((code >> bit & 1) != 0);
        return *this;
    }
    std::string unit(std::string_view header) {
        bits(1, 1);
        while (bits_.size() % 8) bits_.push_back(false);
        std::string payload;
        for (std::size_t at = 0; at < bits_.size(); at += 8) {
            std::uint8_t byte = 0;
            for (std::size_t bit = 0; bit < 8; ++bit) byte = byte << 1 | bits_[at + bit];
            const std::size_t size = payload.size();
            if (size >= 2 && payload[size - 1] == 0 && payload[size - 2] == 0 && byte <= 3) payload += '\3';
            payload += static_cast<char>(byte);
        }
        return std::string("\0\0\1", 3) + std::string(header) + payload;
    }

private:
    std::vector<bool> bits_;
};

struct H264Parameters {
    std::uint32_t level = 62;
    std::uint32_t references = 1;
    std::optional<std::uint32_t> buffered = 1;  ///< In the usability information, with no reordering.
    std::uint32_t reordered = 0;
    std::uint32_t bit_depth = 8;  ///< Of a High 10 stream, where more than 8.
};

/// Of a Baseline stream of 7680x4320, whose usability information states the buffer where `buffered` is set.
std::string h264_parameters(const H264Parameters& stated) {
    ParameterWriter writer;
    const bool deep = stated.bit_depth > 8;
    writer.bits(deep ? 110 : 66, 8).bits(0, 8).bits(stated.level, 8).ue(0);
    if (deep) writer.ue(1).ue(stated.bit_depth - 8).ue(stated.bit_depth - 8).bits(0, 1).bits(0, 1);
    writer.ue(0).ue(2).ue(stated.references).bits(0, 1);
    writer.ue(7680 / 16 - 1).ue(4320 / 16 - 1).bits(1, 1).bits(1, 1).bits(0, 1);
    writer.bits(1, 1);                                                            // Usability information,
    writer.bits(0, 4).bits(1, 1).bits(1000, 32).bits(60000, 32).bits(1, 1);       // timing,
    writer.bits(1, 1).ue(0).bits(0, 8).ue(1000).ue(1000).bits(0, 1).bits(0, 20);  // a buffering model,
    writer.bits(0, 1).bits(0, 1).bits(0, 1);
    writer.bits(stated.buffered.has_value(), 1);
    if (stated.buffered) writer.bits(1, 1).ue(2).ue(1).ue(16).ue(16).ue(stated.reordered).ue(*stated.buffered);
    return writer.unit("\x67");
}

/// Of a stream of 7680x4320 whose highest sub-layer is `buffered.size() - 1`, buffering as many pictures in each, or
/// as many in all where `for_each_layer` is false.
std::string h265_parameters(const std::vector<std::uint32_t>& buffered, bool for_each_layer,
                            std::uint32_t reordered = 0, std::uint32_t bit_depth = 8) {
    const auto highest = static_cast<std::uint32_t>(buffered.size() - 1);
    ParameterWriter writer;
    writer.bits(0, 4).bits(highest, 3).bits(1, 1).bits(0, 88).bits(150, 8);
    for (std::uint32_t layer = 0; layer < highest; ++layer) writer.bits(0, 2);
    if (highest > 0) writer.bits(0, 2 * (8 - highest));
    writer.ue(0).ue(1).ue(7680).ue(4320).bits(0, 1).ue(bit_depth - 8).ue(bit_depth - 8).ue(4).bits(for_each_layer, 1);
    for (std::size_t layer = for_each_layer ? 0 : highest; layer <= highest; ++layer) {
        writer.ue(buffered[for_each_layer ? layer : 0] - 1).ue(reordered).ue(0);
    }
    writer.ue(0).ue(0).ue(0).ue(0).ue(0).ue(0);  // What follows, which nothing here reads.
    return writer.unit("\x42\x01");
}

vadro::VideoFrame frame_of(CodecFormat format, const std::string& data) {
    vadro::VideoFrame frame;
    mutable_encoded_frames(frame, format).add_frames()->set_data(data);
    return frame;
}

TEST(SequenceParameters, StateTheirSizeAndTheDepthOfTheirSamplesWhateverTheyLetADecoderKeep) {
    constexpr std::int64_t EIGHT_K = 7680 * 4320;
    const struct {
        std::string_view name;
        CodecFormat format;
        std::string data;
        bool deep = false;
    } cases[] = {
        {"one reference", H264, h264_parameters({})},
        {"sixteen references", H264, h264_parameters({.references = 16, .buffered = 16})},
        {"frames put in order beside the references", H264, h264_parameters({.buffered = 1, .reordered = 9})},
        {"more than a decoder takes", H264, h264_parameters({.references = 40, .buffered = 40, .reordered = 40})},
        {"no buffer stated", H264, h264_parameters({.buffered = std::nullopt})},
        {"10 bits", H264, h264_parameters({.bit_depth = 10}), true},
        {"one picture buffered besides the one decoded", H265, h265_parameters({2}, true)},
        {"the highest sub-layer's", H265, h265_parameters({2, 4, 7}, true)},
        {"one figure for all sub-layers", H265, h265_parameters({5, 5, 5}, false)},
        {"more buffered than a decoder takes", H265, h265_parameters({40}, true)},
        {"10 bits", H265, h265_parameters({2}, true, 0, 10), true},
    };
    for (const auto& [name, format, data, deep] : cases) {
        EXPECT_EQ(stated_pixels(frame_of(format, data)), EIGHT_K) << name;
        const auto stated = h26x_stated(format, data);
        ASSERT_TRUE(stated) << name;
        EXPECT_EQ(stated->deep_samples, deep) << name;
    }
    // Cut short after the size, they still state it.
    const std::string cut = h264_parameters({.references = 2});
    EXPECT_EQ(stated_pixels(frame_of(H264, cut.substr(0, 16))), EIGHT_K);
    EXPECT_EQ(h26x_stated(H264, std::string("\0\0\1\x41\x9a", 5)), std::nullopt);
}

TEST(SequenceParameters, OfMoreThan8BitsAreRefusedBeforeTheDecoderIsGivenThem) {
    for (const CodecFormat format : {H264, H265}) {
        const auto decoder = make_h26x_decoder(format, std::make_shared<MemoryAccount>(nullptr));
        if (!decoder) GTEST_SKIP() << "no decoder";
        const std::string deep =
            format == H264 ? h264_parameters({.bit_depth = 10}) : h265_parameters({2}, true, 0, 10);
        EXPECT_EQ(error_of((*decoder)->decode(deep, MAX_DECODED_PIXELS)), "unsupported pixfmt: more than 8 bits");
    }
}

class SlotCodec : public EveryCodec {};

INSTANTIATE_TEST_SUITE_P(, SlotCodec, testing::Values(VP8, VP9, AV1), codec_name);

TEST_P(SlotCodec, AViewerThatLostFramesRecoversFromEitherSlot) {
    Decoder whole(GetParam());
    Decoder lossy(GetParam());
    const auto send = [&](RefSetup setup, bool lost) {
        EXPECT_TRUE(source.encoder->set_refs(setup));
        const auto frame = source.next();
        const Picture expected = decode(whole, frame);
        EXPECT_TRUE(lost || decode(lossy, frame) == expected);
        return frame;
    };
    send({}, false);
    for (const std::uint8_t slot : {1, 0}) {
        send({.kind = RefSetup::Kind::Mark, .slot = slot}, false);
        send({}, true);
        send({}, true);
        EXPECT_FALSE(contains_key_frame(send({.kind = RefSetup::Kind::Recover, .slot = slot}, false)));
        send({}, false);
    }
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    return {std::filesystem::directory_iterator(folder), {}};
}

TEST_P(SlotCodec, IsRecordedInAFileThatPlays) {
    const support::TempDir folder;
    {
        Recorder recorder({.id = "a/b:c\xc2\x85", .dir = folder / "new" / "deep", .display = 2, .server = true});
        Source earlier({.codec = H264, .size = SMALL});
        EXPECT_EQ(error_of(recorder.write_frame(earlier.next(), 320, 240)), "unsupported codec type");
        source.next();
        EXPECT_EQ(error_of(recorder.write_frame(source.next(), 320, 240)), "first frame is not key frame");
        source.encoder->request_keyframe();
        for (int index = 0; index < 10; ++index) must(recorder.write_frame(source.next(), 320, 240));
        std::this_thread::sleep_for(1s);  // Shorter recordings are deleted.
    }
    const auto files = files_in(folder / "new" / "deep");
    ASSERT_EQ(files.size(), 1);
    EXPECT_THAT(
        files[0].filename().string(),
        testing::MatchesRegex(fmt::format("incoming_a_b_c__[0-9]{{17}}_display2_{}.webm", short_name(GetParam()))));
    EXPECT_EQ(support::run({"ffprobe", "-v", "error", "-count_frames", "-of", "csv=p=0", "-show_entries",
                            "stream=codec_name,width,height,start_time,nb_read_frames", files[0]}),
              fmt::format("{},320,240,0.000000,10\n", short_name(GetParam())));
}

TEST(Recorder, StartsANewFileOnAnyBreakAndDeletesShortOnes) {
    using enum RecordState::Kind;
    const support::TempDir folder;
    std::vector<RecordState::Kind> events;
    Source source({.codec = VP9, .size = SMALL});
    const auto key = source.next();
    {
        Recorder recorder(
            {.tx = [&](const RecordState& state) { events.push_back(state.kind); }, .dir = folder.path()});
        EXPECT_EQ(error_of(recorder.write_frame({}, 320, 240)), "unsupported frame type");
        EXPECT_FALSE(recorder.write_frame(key, 0, 0));
        must(recorder.write_frame(key, 320, 240));
        must(recorder.write_frame(source.next(), 320, 240));
        must(recorder.write_frame(key, 320, 240));  // Time runs backwards.
        must(recorder.write_frame(key, 640, 480));
    }
    const auto closed = testing::AnyOf(RemoveFile, WriteTail);
    EXPECT_THAT(events, testing::ElementsAre(NewFile, NewFrame, NewFrame, closed, NewFile, NewFrame, closed, NewFile,
                                             NewFrame, closed));
    EXPECT_EQ(std::ssize(files_in(folder.path())), std::ranges::count(events, WriteTail));

    std::ofstream(folder / "file") << "in the way";
    Recorder blocked({.dir = folder / "file" / "below"});
    EXPECT_THAT(error_of(blocked.write_frame(key, 320, 240)), HasSubstr("Not a directory"));
    EXPECT_EQ(error_of(blocked.write_frame(key, 320, 240)), "check failed");
}

TEST(Decoder, ConvertsToEveryFormatThatItCanAndRefusesTheRest) {
    Picture red = Picture::page({33, 17});
    red.fill({0, 0, 33, 17}, 0xff0000);
    const auto frame_of = [&](bool i444) {
        const auto encoder = must(Encoder::create({.codec = VP9, .size = red.size, .quality = 40}, i444));
        return must(encoder->encode_to_message(studio::EncoderInput(red, encoder->yuvfmt()), 0));
    };
    const struct {
        ImageFormat format;
        std::size_t row_bytes;
        std::size_t red_byte;
    } cases[] = {{ImageFormat::Rgb, 128, 0}, {ImageFormat::ABGR, 192, 0}, {ImageFormat::ARGB, 192, 2}};

    Decoder decoder(VP9);
    for (const auto& [format, row_bytes, red_byte] : cases) {
        ImageRgb image{.fmt = format, .align = 64};
        must(decoder.handle_video_frame(frame_of(false), image));
        ASSERT_EQ(image.raw.size(), row_bytes * 17);
        EXPECT_GT(image.raw[row_bytes * 16 + red_byte], 240);
        EXPECT_LT(image.raw[row_bytes * 16 + 2 - red_byte], 15);
    }
    ImageRgb planes{.fmt = ImageFormat::Yuv};
    must(decoder.handle_video_frame(frame_of(false), planes));
    EXPECT_EQ(planes.raw.size(), 33 * 17 + 2 * 17 * 9);

    ImageRgb rgb{.fmt = ImageFormat::Rgb};
    EXPECT_EQ(error_of(decoder.handle_video_frame(frame_of(true), rgb)), "unsupported pixfmt: I444");
    EXPECT_EQ(error_of(decoder.handle_video_frame(vadro::VideoFrame{}, rgb)), "unsupported video frame type!");
    EXPECT_EQ(error_of(Decoder(AV1).handle_video_frame(frame_of(false), rgb)), "vp9 decoder not available");
    EXPECT_TRUE(rgb.raw.empty());
}

TEST(VpxEncoder, ConvergesOnAStillPictureAndCodesOnlyWhatIsSaidToHaveChanged) {
    const auto encoder = must(Encoder::create({.codec = VP9, .size = {640, 480}, .quality = 1.5}, false));
    Decoder decoder(VP9);
    Picture picture = Picture::page({640, 480});
    std::int64_t ms = 0;
    const auto send = [&] {
        const auto frame = encoder->encode_to_message(studio::EncoderInput(picture, encoder->yuvfmt()), ms += 100);
        return frame ? decode(decoder, *frame) : Picture{};
    };
    while (!encoder->converged() && ms < 20'000) send();
    EXPECT_TRUE(encoder->converged());

    const platform::Rect told[] = {{64, 64, 64, 64}, {630, 470, 500, 500}};
    const platform::Rect untold{320, 256, 64, 64};
    const Picture before = picture;
    picture.fill(told[0], 0);
    picture.fill(untold, 0);
    encoder->set_changed(told);
    const Picture seen = send();
    EXPECT_GT(studio::psnr(picture.crop(told[0]), seen.crop(told[0])), 25);
    EXPECT_GT(studio::psnr(before.crop(untold), seen.crop(untold)), 25);
}

/// A session on a device that has long-term references, and can hang.
struct DeviceSession : CompressionSession {
    bool enable_ltr() override { return true; }
    void set_bitrate(std::uint32_t) override {}

    Result<Output> encode(const PixelBuffer&, const Request& request) override {
        refreshed = request.refresh_ltr;
        acknowledged.assign(request.acknowledged_tokens.begin(), request.acknowledged_tokens.end());
        return Output{.kind = answer, .key = request.keyframe, .token = request.ms};
    }

    Output::Kind answer = Output::Kind::Frame;
    bool refreshed = false;
    std::vector<std::int64_t> acknowledged;
};

TEST(VtEncoder, PassesTokensOnAndGivesAHungDeviceThreeRestarts) {
    auto owned = std::make_unique<DeviceSession>();
    DeviceSession& session = *owned;
    VtEncoder encoder({.codec = H264, .size = SMALL, .ltr = true}, std::move(owned));
    const studio::EncoderInput input(Picture::page(SMALL), encoder.yuvfmt());

    encoder.acknowledge(std::vector<std::int64_t>{3, 4});
    EXPECT_FALSE(encoder.set_refs({.kind = RefSetup::Kind::Mark}));
    EXPECT_TRUE(encoder.set_refs({.kind = RefSetup::Kind::Recover}));
    must(encoder.encode_to_message(input, 7));
    EXPECT_TRUE(session.refreshed);
    EXPECT_THAT(session.acknowledged, testing::ElementsAre(3, 4));
    must(encoder.encode_to_message(input, 0));
    EXPECT_TRUE(!session.refreshed && session.acknowledged.empty());
    EXPECT_EQ(encoder.ltr().token, 7);

    for (int restart = 0; restart < 4; ++restart) {
        EXPECT_TRUE(vt_can_encode(H264));
        session.answer = CompressionSession::Output::Kind::Frame;
        EXPECT_EQ(contains_key_frame(must(encoder.encode_to_message(input, 8))), restart > 0);
        session.answer = CompressionSession::Output::Kind::TimedOut;
        EXPECT_THAT(error_of(encoder.encode_to_message(input, 9)), HasSubstr("timed out"));
        encoder.disable();
    }
    EXPECT_FALSE(vt_can_encode(H264));

    RestartBudget budget;
    for (const auto at : {0s, 1s, 2s}) EXPECT_TRUE(budget.grant(Instant(at)));
    EXPECT_FALSE(budget.grant(Instant(600s)));
    EXPECT_TRUE(budget.grant(Instant(601s)));
}

}  // namespace
}  // namespace prask
