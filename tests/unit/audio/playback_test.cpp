#include <gmock/gmock.h>

#include <numeric>

#include "audio/output_retry.h"
#include "audio/playback_buffer.h"
#include "rt/thread.h"

namespace kelvoran::audio {
namespace {

using testing::ElementsAre;
using Floats = std::vector<float>;

Floats counting(std::size_t first, std::size_t count) {
    Floats samples(count);
    std::iota(samples.begin(), samples.end(), static_cast<float>(first));
    return samples;
}

TEST(SampleRing, KeepsTheNewestAndTellsTheReaderOfTheGap) {
    SampleRing ring(10);
    Floats output(12);
    EXPECT_EQ(ring.push(counting(0, 8)), 0U);
    EXPECT_EQ(ring.push(counting(8, 6)), 4U);
    EXPECT_TRUE(ring.pop(std::span(output).first(2))->after_gap);
    EXPECT_EQ(output[0], 4);
    EXPECT_FALSE(ring.pop(output)->after_gap);

    EXPECT_EQ(ring.push(counting(100, 15)), 5U);
    output.resize(ring.pop(output)->count);
    EXPECT_EQ(output, counting(105, 10));
}

TEST(SampleRing, AReaderThatIsOvertakenNeverGetsTornSound) {
    constexpr std::size_t TOTAL = 4'000'000;
    SampleRing ring(64);
    std::size_t discarded = 0;
    rt::Thread writer("writer", [&] {
        for (std::size_t next = 0; next < TOTAL; next += 16) discarded += ring.push(counting(next, 16));
    });

    std::size_t expected = 0;
    std::size_t received = 0;
    while (expected < TOTAL) {
        Floats output(24);
        const auto taken = ring.pop(output);
        if (!taken || taken->count == 0) continue;
        output.resize(taken->count);
        const auto first = static_cast<std::size_t>(output[0]);
        ASSERT_EQ(output, counting(first, output.size()));
        ASSERT_EQ(taken->after_gap, first != expected);
        expected = first + output.size();
        received += output.size();
    }
    writer.join();
    EXPECT_EQ(received + discarded, TOTAL);
}

TEST(Playback, FadesInOutAndAcrossWhatWasDiscarded) {
    // A fade is four frames long, and a packet eight.
    AudioBuffer buffer({.sample_rate = 800, .channels = 1});
    AudioPlaybackWriter writer(buffer);
    const auto play = [&](std::size_t frames) {
        Floats output(frames, -1);
        writer(output);
        return output;
    };

    EXPECT_THAT(play(2), ElementsAre(0, 0));
    buffer.push_samples(Floats(23, 8), {});
    EXPECT_THAT(play(2), ElementsAre(0, 0)) << "short of three packets";
    buffer.push_samples(Floats(1, 8), {});
    Floats played{2, 4, 6};
    played.resize(24, 8);
    played.insert(played.end(), {6, 4});
    EXPECT_EQ(play(26), played);
    // From wherever the last fade had got to.
    buffer.push_samples(Floats(24, 12), {});
    EXPECT_THAT(play(5), ElementsAre(6, 8, 10, 12, 12));
    buffer.push_samples(Floats(buffer.pcm().capacity(), 4), {});
    EXPECT_THAT(play(5), ElementsAre(10, 8, 6, 4, 4));
    buffer.pcm().skip(buffer.pcm().capacity());
    EXPECT_THAT(play(5), ElementsAre(3, 2, 1, 0, 0));
    // Once it has run dry, a packet that comes alone waits for more.
    buffer.push_samples(Floats(8, 4), {});
    EXPECT_THAT(play(2), ElementsAre(0, 0));
}

TEST(Playback, ShedsLastingDelayInWholeFrames) {
    struct Case {
        AudioFormat format;
        std::size_t lowest_ms;
        std::size_t usual_ms;
        std::size_t skipped_frames;
    };
    const Case cases[] = {
        {{48000, 2}, 900, 1000, 12000},  // A quarter of the usual level.
        {{48000, 2}, 200, 2000, 4800},   // No more than was never needed.
        {{48000, 2}, 50, 2000, 0},       // All of it was needed.
        {{48000, 2}, 500, 500, 0},       // Too little to be worth it.
        {{44100, 6}, 700, 700, 7717},    // 175 ms is 7717.5 frames.
    };
    for (const auto& [format, lowest_ms, usual_ms, skipped_frames] : cases) {
        const auto sound = [&](std::size_t ms) { return Floats(format.sample_rate * ms / 1000 * format.channels); };
        const Instant start = Clock::now();
        AudioBuffer buffer(format);
        buffer.push_samples(sound(lowest_ms), start);
        buffer.push_samples(sound(usual_ms - lowest_ms), start + 11s);
        const std::size_t before = buffer.pcm().size();
        EXPECT_EQ(before, sound(usual_ms).size());
        buffer.push_samples({}, start + 12s);
        EXPECT_EQ(before - buffer.pcm().size(), skipped_frames * format.channels) << usual_ms;
    }
}

TEST(OutputRetry, TriesAtOnceAfterALossThenEverySecondAndTellsOnlyWhatIsNews) {
    const Instant start = Clock::now();
    const Error no_server("No sound server");
    OutputRetry retry;
    EXPECT_FALSE(retry.is_due(start)) << "nothing has gone";

    retry.lost(start);
    EXPECT_TRUE(retry.is_due(start)) << "another device may stand in already";
    EXPECT_TRUE(retry.failed(no_server, start));
    EXPECT_FALSE(retry.is_due(start + 999ms));
    EXPECT_TRUE(retry.is_due(start + 1s));
    EXPECT_FALSE(retry.failed(no_server, start + 1s));
    EXPECT_TRUE(retry.failed(Error("There is no such device"), start + 2s));
    EXPECT_FALSE(retry.is_due(start + 2s));

    retry.opened();
    EXPECT_FALSE(retry.is_due(start + 1h));
    retry.lost(start + 1h);
    EXPECT_TRUE(retry.failed(no_server, start + 1h)) << "a new loss, so news again";

    // An output that could not be opened at all is tried again too.
    OutputRetry never_opened;
    EXPECT_TRUE(never_opened.failed(no_server, start));
    EXPECT_TRUE(never_opened.is_due(start + 1s));
}

}  // namespace
}  // namespace kelvoran::audio
