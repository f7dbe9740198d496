#include <gmock/gmock.h>

#include <cmath>

#include "audio/channel_mix.h"
#include "audio/opus.h"
#include "audio/resampler.h"
#include "support/support.h"

namespace kelvoran::audio {
namespace {

using support::error_of;
using support::must;
using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;
using Floats = std::vector<float>;

TEST(Resampler, InterpolatesAcrossCallsAndSurvivesABrokenFrame) {
    auto up = *must(AudioResampler::create({.input_rate = 2, .output_rate = 3, .channels = 2}));
    Floats output;
    must(up.process_into(Floats{0, 0, 3, -3}, output));
    EXPECT_EQ(error_of(up.process_into(Floats(7), output)),
              "audio resampler input length 7 is not divisible by channel count 2");
    must(up.process_into(Floats{6, -6, 9, -9}, output));
    EXPECT_THAT(output, Pointwise(FloatNear(1e-6), Floats{0, 0, 2, -2, 4, -4, 6, -6, 8, -8}));

    auto down = *must(AudioResampler::create({.input_rate = 5, .output_rate = 1, .channels = 1}));
    output.clear();
    for (const Floats& input : {Floats{0, 1}, Floats{}, Floats{2}, Floats{3, 4, 5, 6}})
        must(down.process_into(input, output));
    EXPECT_THAT(output, ElementsAre(0, 5));
}

TEST(Resampler, NeitherDriftsNorDependsOnHowTheInputIsCut) {
    for (const auto& [from, to] : {std::pair(44100U, 24000U), {24000, 44100}, {11025, 8000}, {192000, 48000}}) {
        const AudioResamplerConfig config{.input_rate = from, .output_rate = to, .channels = 2};
        Floats input((3 * from + 1) * 2);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(static_cast<float>(i));
        Floats whole;
        must(must(AudioResampler::create(config))->process_into(input, whole));
        ASSERT_EQ(whole.size(), (3 * to + 1) * 2);

        auto chunker = *must(AudioChunkResampler::create(config));
        Floats chunks;
        Samples rest = input;
        for (std::size_t frames = 0; !rest.empty(); frames = (frames * 7 + 1) % 1000) {
            const Samples piece = rest.first(std::min(rest.size(), frames * 2));
            rest = rest.subspan(piece.size());
            must(chunker.process_chunks(piece, [&](Samples chunk) {
                EXPECT_EQ(chunk.size(), to / 100 * 2);
                chunks.insert(chunks.end(), chunk.begin(), chunk.end());
            }));
        }
        whole.resize(3 * to * 2);
        EXPECT_TRUE(chunks == whole) << from << " to " << to;
    }
}

TEST(Resampler, IsNotMadeForEqualRatesOrNonsense) {
    EXPECT_FALSE(must(AudioResampler::create({48000, 48000, 0})));
    EXPECT_EQ(error_of(AudioResampler::create({48000, 16000, 0})),
              "invalid audio resampler configuration: input_rate=48000, output_rate=16000, channels=0");
    EXPECT_EQ(error_of(AudioChunkResampler::create({48000, 99, 2})), "invalid resampler output frame size: 0");
}

TEST(ChannelMix, PutsEachChannelWhereItsSpeakerStood) {
    struct Case {
        std::uint32_t from;
        std::size_t channel;
        Floats heard;
    };
    const Case cases[] = {
        {1, 0, {1, 1, 0, 0, 0, 0}},
        {2, 0, {0.5}},
        {2, 1, {0, 1, 0, 0}},
        {3, 2, {0.3333, 0.3333}},
        {3, 0, {0.6667, 0, 0.6667, 0}},
        {3, 2, {0, 0, 1, 0, 0}},
        {4, 2, {0.7048, 0, 0.2565}},
        {4, 3, {0, 0, 0, 0, 0.3420, 0, 0.9397}},
        {5, 3, {0.3939, -0.0695}},
        {6, 0, {0.3464, 0.2}},
        {6, 3, {-0.2828, 0.2828}},
        {6, 3, {0, 0, 0.6}},
        {6, 3, {0, 0, 0, 0, 0}},
        {7, 4, {0, 0, 0, 0, 0.7071, 0.7071, 0, 0}},
        {8, 3, {0.1429}},
        {8, 3, {0, 0, 0, 0.8571, 0, 0}},
        {8, 5, {0, 0, 0.2479, 0.5148}},
        // Beyond eight channels only the first two count.
        {10, 1, {0, 1}},
        {10, 2, {0, 0}},
        {1, 0, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {2, 1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [from, channel, heard] : cases) {
        // A silent frame, the one that counts, and nearly a third.
        Floats input(3 * from - 1);
        input[from + channel] = 1;
        Floats expected(heard.size());
        expected.insert(expected.end(), heard.begin(), heard.end());

        ChannelMix mix(from, heard.size(), 48000);
        const Samples mixed = mix.rechannel(input);
        EXPECT_THAT(Floats(mixed.begin(), mixed.end()), Pointwise(FloatNear(1e-4), expected))
            << "channel " << channel << " of " << from;
    }
}

TEST(Opus, EncodesAtTheNextLowerRateInAtMostStereo) {
    const std::pair<AudioFormat, AudioFormat> cases[] = {
        {{4000, 1}, {8000, 1}},   {{11025, 1}, {8000, 1}},  {{12000, 2}, {12000, 2}}, {{22050, 2}, {16000, 2}},
        {{44100, 6}, {24000, 2}}, {{48000, 2}, {48000, 2}}, {{96000, 10}, {48000, 2}}};
    for (const auto& [device, format] : cases) {
        EXPECT_EQ(encoder_format_for(device), format);
        auto encoder = must(Encoder::create(format));
        auto decoder = must(Decoder::create(format));
        EXPECT_FALSE(decoder.decode("\xff\xff\xff"));
        EXPECT_EQ(must(decoder.decode(must(encoder.encode(Floats(block_size(format)))))).size(), block_size(format));
    }
}

}  // namespace
}  // namespace kelvoran::audio
