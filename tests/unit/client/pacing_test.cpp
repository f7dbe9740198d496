#include <gtest/gtest.h>

#include "client/io_loop/display_news.h"
#include "client/io_loop/fps_control.h"
#include "client/io_loop/stall_watch.h"
#include "client/media/decode_rate.h"
#include "client/media/frame_timings.h"

namespace kelvoran::client {
namespace {

const Instant START = Instant() + 1h;

FpsControl::Decision step(FpsControl& control, std::optional<size_t> rate, size_t queued, Duration at = 0s) {
    const DisplayLoad load{.fps = 20, .queued = queued, .decode_rate = rate};
    return control.step({&load, 1}, START + at);
}

TEST(NewsPace, LetsAFewPiecesThroughAtOnceAndThenOneAtATime) {
    NewsPace pace;
    // A host that announces something every millisecond for ten seconds.
    std::vector<Duration> passed;
    for (Duration at = 0ms; at < 10s; at += 1ms) {
        if (pace.take(START + at)) passed.push_back(at);
    }
    ASSERT_EQ(passed.size(), NewsPace::BURST + 10s / NewsPace::SPACING - 1);
    EXPECT_EQ(passed[NewsPace::BURST - 1], 2ms);
    for (std::size_t index = NewsPace::BURST; index < passed.size(); ++index)
        EXPECT_EQ(passed[index] - passed[index - 1], index == NewsPace::BURST ? 248ms : NewsPace::SPACING) << index;

    const Instant next = pace.next();
    EXPECT_FALSE(pace.take(next - 1ms));
    EXPECT_TRUE(pace.take(next));
    // Once the host has been quiet for a while, a few pieces go at once again.
    const Instant quiet = next + NewsPace::BURST * NewsPace::SPACING;
    for (int piece = 0; piece < NewsPace::BURST; ++piece) EXPECT_TRUE(pace.take(quiet)) << piece;
    EXPECT_FALSE(pace.take(quiet));
}

TEST(FpsControl, TheFirstRateFollowsTheDecoderAndItsBacklog) {
    const struct {
        bool direct;
        std::optional<size_t> rate;
        size_t queued;
        std::optional<size_t> asked;
    } cases[] = {
        {true, 40, 0, 30},  {true, 30, 0, 27}, {false, 30, 0, 24},  {true, 30, 20, 27},
        {true, 30, 28, 13}, {true, 1, 0, 1},   {true, {}, 100, {}},
    };
    for (const auto& [direct, rate, queued, asked] : cases) {
        FpsControl control(direct);
        EXPECT_EQ(step(control, rate, queued).fps, asked) << rate.value_or(0) << " with " << queued;
    }
}

TEST(FpsControl, RaisesOnlyAfterFourCalmSeconds) {
    FpsControl control(true);
    EXPECT_EQ(step(control, 30, 28).fps, 13);
    for (int second = 1; second < 4; ++second) EXPECT_EQ(step(control, 30, 0).fps, std::nullopt);
    EXPECT_EQ(step(control, 30, 0).fps, 27);
    EXPECT_EQ(step(control, 32, 0).fps, std::nullopt);
    control.forget_rate();
    EXPECT_EQ(step(control, 32, 0).fps, 28);
}

TEST(FpsControl, ADisplayThatShowsNothingStopsHoldingTheOthersBack) {
    FpsControl control(true);
    const DisplayLoad loads[] = {{.display = 0, .fps = 9, .decode_rate = 100}, {.display = 1, .decode_rate = 10}};
    EXPECT_EQ(control.step(loads, START).fps, 9);
    for (int second = 2; second < 15; ++second) EXPECT_EQ(control.step(loads, START).fps, std::nullopt);
    EXPECT_EQ(control.step(loads, START).fps, 30);
}

TEST(FpsControl, KeyFramesForALongQueueAreSpacedAndLimited) {
    FpsControl control(true);
    std::vector<int> seconds;
    for (int second = 0; second < 600; ++second) {
        if (!step(control, 30, 31, second * 1s).refresh.empty()) seconds.push_back(second);
    }
    ASSERT_EQ(seconds.size(), 20);
    EXPECT_EQ(seconds[1], 11);
}

TEST(DecodeRate, IgnoresTheWarmUpAndForgetsOldWindows) {
    DecodeRateMeter meter;
    const auto rate_after = [&](int frames, Duration each) {
        std::optional<size_t> rate;
        while (frames-- > 0) rate = meter.record(each);
        return rate;
    };
    EXPECT_EQ(rate_after(3, 1s), std::nullopt);
    EXPECT_EQ(rate_after(30, 20ms), 50);
    EXPECT_EQ(rate_after(10, 5ms), 200);
}

TEST(FrameTimings, ReportsPercentilesOncePerSecond) {
    FrameTimings timings;
    for (int ms = 19; ms > 0; --ms) ASSERT_FALSE(timings.record({.decode = ms * 1ms + 50us}, START));
    const auto report = timings.record({.decode = 20ms, .host = 1240us}, START + 1s);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->frames, 20);
    EXPECT_EQ(report->decode, (Percentiles{11.1, 20}));
    EXPECT_EQ(report->host, (Percentiles{1.2, 1.2}));
    EXPECT_FALSE(report->e2e);
    EXPECT_EQ(timings.record({}, START + 2s)->frames, 1);

    EXPECT_EQ(end_to_end_latency(1000, 500, 1530), 30ms);
    EXPECT_EQ(end_to_end_latency(INT64_MAX, INT64_MAX, 0), 0ms);
    EXPECT_EQ(end_to_end_latency(1, INT64_MIN, 0).count(), UINT32_MAX);
}

TEST(StallWatch, NeedsSilenceAndNotJustADisconnectedState) {
    StallWatch watch;
    const auto webrtc = [&](uint64_t bytes, Duration at) {
        return watch.is_stalled({.webrtc = Liveness::WebRtc{bytes, /*disconnected=*/true}}, START + at);
    };
    for (uint64_t second = 0; second < 10; ++second) EXPECT_FALSE(webrtc(second, second * 1s));
    EXPECT_FALSE(webrtc(9, 10s));
    EXPECT_FALSE(webrtc(9, 12s));
    EXPECT_TRUE(webrtc(9, 13s));

    EXPECT_FALSE(watch.is_stalled({.last_kcp_packet = START}, START + 7900ms));
    EXPECT_TRUE(watch.is_stalled({.last_kcp_packet = START}, START + 8s));
}

}  // namespace
}  // namespace kelvoran::client
