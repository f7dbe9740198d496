// The video service's smaller decisions.
#include <gmock/gmock.h>

#include <climits>

#include "server/video/detail_layer.h"
#include "server/video/frame_fetch.h"
#include "server/video/run/static_refresh.h"
#include "server/video/video_anchors.h"
#include "server/video/video_view.h"

namespace kelvoran::server {
namespace {

using namespace video_service;
using prask::CodecFormat;
using prask::LtrMode;
using prask::RefSetup;
using testing::ElementsAre;
using video_anchors::AnchorId;
using video_anchors::Anchors;

class AnchorRules : public testing::Test, prask::EncoderApi {
protected:
    /// Takes one frame through both steps.
    vadro::VideoFrame step(Duration after, bool key = false) {
        now_ += after;
        setup.reset();
        fallback = anchors.prepare(*this, now_);
        if (mode.token) ++*mode.token;
        vadro::VideoFrame frame;
        frame.mutable_vp9s()->add_frames()->set_key(key);
        anchors.record(mode, frame, now_);
        return frame;
    }

    vadro::VideoFrame recover(std::vector<AnchorId> held) {
        anchors.request(held);
        EXPECT_TRUE(anchors.owes_frame());
        return step(1ms);
    }

    Anchors anchors;
    LtrMode mode;
    std::optional<RefSetup> setup;
    Anchors::Fallback fallback{};
    std::vector<std::int64_t> acknowledged;

private:
    bool set_refs(RefSetup wanted) override {
        setup = wanted;
        return mode.kind != LtrMode::Kind::Restart;
    }
    LtrMode ltr() const override { return mode; }
    void acknowledge(std::span<const std::int64_t> tokens) override {
        acknowledged.assign(tokens.begin(), tokens.end());
    }

    Result<vadro::VideoFrame> encode_to_message(const prask::EncodeInput&, std::int64_t) override { return {}; }
    const prask::EncodeYuvFormat& yuvfmt() const override { return layout_; }
    Result<> set_quality(float) override { return ok(); }
    std::uint32_t bitrate() const override { return 0; }
    bool request_keyframe() override { return true; }

    prask::EncodeYuvFormat layout_;
    Instant now_;
};

TEST_F(AnchorRules, SlotsAreMarkedInTurnAndTheNewestSharedOneRecovers) {
    const AnchorId key = step(0s, true).anchor();
    EXPECT_TRUE(key != 0 && key % 2 == 0);
    EXPECT_EQ(step(999ms).anchor(), 0);
    const AnchorId second = step(1ms).anchor();
    EXPECT_EQ(setup, (RefSetup{RefSetup::Kind::Mark, 1}));
    EXPECT_EQ(recover({key, second}).recover_from(), second);
    EXPECT_EQ(recover({key, key}).recover_from(), key);

    const AnchorId third = step(1s).anchor();
    EXPECT_EQ(recover({third, second}).recover_from(), third);
    EXPECT_EQ(setup, (RefSetup{RefSetup::Kind::Recover, 0}));
    EXPECT_FALSE(anchors.owes_frame());

    for (const auto& held : {std::vector<AnchorId>{key, key, second}, {}}) {
        EXPECT_EQ(recover(held).recover_from(), 0);
        EXPECT_EQ(fallback, Anchors::Fallback::Keyframe);
        EXPECT_TRUE(anchors.owes_frame());
        step(1ms, true);
        EXPECT_FALSE(anchors.owes_frame());
    }
}

TEST_F(AnchorRules, TokensAreAcknowledgedOnceAndForgottenAfterAWhile) {
    mode = {.kind = LtrMode::Kind::Tokens, .token = 100};
    const AnchorId key = step(0s, true).anchor();
    const AnchorId next = step(1ms).anchor();
    for (int twice = 0; twice < 2; ++twice) anchors.confirm(std::array{next, key});
    EXPECT_EQ(recover({key, next}).recover_from(), next);
    EXPECT_THAT(acknowledged, ElementsAre(101, 102));

    for (int frame = 3; frame < 64; ++frame) step(1ms);
    EXPECT_EQ(recover({key}).recover_from(), key);
    EXPECT_EQ(recover({key}).recover_from(), 0);
}

TEST(StaticRefresh, SharpensAStillPictureSoManyTimesAndThenStops) {
    const struct {
        CodecFormat codec;
        float quality;
        FrameOutcome outcome;
        int refreshes;
        Duration last_at;
    } cases[] = {
        {CodecFormat::VP9, 0.4f, FrameOutcome::Sent, 40, 4s},
        {CodecFormat::VP9, 0.67f, FrameOutcome::Dropped, 20, 2s},
        {CodecFormat::VP8, 1.5f, FrameOutcome::Sent, 30, 3s},
        {CodecFormat::H264, 1.0f, FrameOutcome::Sent, 60, 100ms + 59 * 34ms},
        {CodecFormat::VP9, 1.0f, FrameOutcome::Unseen, 0, 0s},
        {CodecFormat::AV1, 1.0f, FrameOutcome::Sent, 0, 0s},
    };
    for (const auto& [codec, quality, outcome, refreshes, last_at] : cases) {
        StaticRefresh refresh(codec);
        refresh.on_new_picture(outcome, Instant());
        std::pair<int, Instant> done;
        for (Instant now; now < Instant(20s); now += 1ms) {
            if (!refresh.is_due(quality, 8ms, now)) continue;
            refresh.on_refreshed(false, now);
            done = {done.first + 1, now};
        }
        EXPECT_EQ(done, std::pair(refreshes, Instant(last_at))) << to_string(codec) << " at " << quality;
    }
}

TEST(StaticRefresh, GivesUpOnAnEncoderThatKeepsFailing) {
    for (const auto [codec, attempts] : {std::pair{CodecFormat::H264, 3u}, {CodecFormat::VP9, 100u}}) {
        StaticRefresh refresh(codec);
        refresh.on_new_picture(FrameOutcome::Sent, Instant());
        unsigned failures = 0;
        for (Instant now(1s); refresh.is_due(1, 8ms, now); now += 1s) failures = refresh.on_failure(now);
        EXPECT_EQ(failures, attempts);
    }
}

TEST(FrameFetches, CountsAnAnswerThatOvertakesTheSender) {
    FrameFetches fetches;
    fetches.fetched_everywhere(3);
    fetches.expect(0);
    fetches.fetched_everywhere(1);
    fetches.fetched(1000, 2);
    fetches.set_send(0, {1, 2, 3});
    EXPECT_THAT(fetches.try_wait_next(0, 0s), ElementsAre(2, 3));

    const std::jthread viewers([&] {
        fetches.fetched(0, 2);
        fetches.fetched_everywhere(3);
    });
    EXPECT_THAT(fetches.try_wait_next(0, 1min), testing::IsEmpty());
}

TEST(Views, AreClippedToTheDisplay) {
    const struct {
        platform::Rect asked;
        int reference;
        std::optional<platform::Rect> expected;
    } cases[] = {
        {{10, 20, 30, 40}, 0, {{10, 20, 30, 40}}},
        {{10, 20, 30, 40}, 500, {{20, 40, 60, 80}}},
        {{-10, 990, INT_MAX, INT_MAX}, 0, {{0, 990, 1000, 10}}},
        {{INT_MAX, 0, INT_MAX, 10}, 1, std::nullopt},
        {{INT_MIN, 0, INT_MAX, 10}, 0, std::nullopt},
        {{0, 0, 1, 1}, INT_MAX, std::nullopt},
    };
    for (const auto& [asked, reference, expected] : cases) {
        vadro::ViewRequest request;
        request.set_x(asked.x);
        request.set_y(asked.y);
        request.set_width(asked.width);
        request.set_height(asked.height);
        request.set_ref_width(reference);
        request.set_ref_height(reference);
        EXPECT_EQ(video_view::source_rect(request, {1000, 1000}), expected) << request.ShortDebugString();
    }
    EXPECT_EQ(video_view::reduced_size({3840, 2160}, {1001, 5000}), (prask::Size{1000, 562}));
    EXPECT_EQ(video_view::reduced_size({3840, 2160}, {1, 1}), (prask::Size{64, 64}));
    EXPECT_EQ(video_view::reduced_size({1280, 720}, {1280, 720}), std::nullopt);
}

}  // namespace
}  // namespace kelvoran::server
