// Capture from a real X server, and from there through every codec.
#include <gtest/gtest.h>

#include "prask/capture/surface_capturer.h"
#include "prask/convert.h"
#include "prask/decode/decoder.h"
#include "prask/encode/encoder.h"
#include "studio/studio.h"
#include "support/support.h"

namespace prask {
namespace {

using studio::Picture;
using support::must;

constexpr Size SCREEN{640, 480};

Display first_display() {
    return must(Display::all()).at(0);
}

std::unique_ptr<TraitCapturer> capturer_for(CodecFormat codec, const Display& display) {
    if (is_h26x(codec)) return must(SurfaceCapturer::start(display.id(), {.output = display.pixel_size(), .fps = 120}));
    return must(Capturer::scaled(display, display.pixel_size()));
}

CapturedFrame next_frame(TraitCapturer& capturer) {
    std::optional<CapturedFrame> frame;
    EXPECT_TRUE(support::eventually([&] { return (frame = must(capturer.frame(50ms))).has_value(); }));
    return frame.value();
}

bool stays_quiet(TraitCapturer& capturer) {
    return !must(capturer.frame(50ms));
}

bool comes_to_fail(TraitCapturer& capturer) {
    return support::eventually([&] { return !capturer.frame(10ms); });
}

class Capture : public testing::Test {
protected:
    Capture() { canvas.show(page); }

    support::XServer server{SCREEN.width, SCREEN.height};
    studio::Canvas canvas;
    Picture page = Picture::page(SCREEN);
};

TEST_F(Capture, RawFramesAreExactOpaqueAndOnlyOfChanges) {
    const auto capturer = capturer_for(CodecFormat::VP9, first_display());
    EXPECT_FALSE(capturer->is_zero_copy());
    EXPECT_TRUE(studio::picture_of(must(capturer->frame(0s)).value()) == page);
    EXPECT_TRUE(stays_quiet(*capturer));

    canvas.show(page);
    EXPECT_TRUE(stays_quiet(*capturer)) << "drawing the same pixels again is no change";

    for (const platform::Rect spot : {platform::Rect{0, 0, 1, 1}, {101, 15, 33, 2}, {639, 479, 1, 1}}) {
        page.fill(spot, 0xff00ff);
        canvas.show(page.crop(spot), spot.x, spot.y);
        EXPECT_TRUE(studio::picture_of(next_frame(*capturer)) == page);
    }
}

TEST_F(Capture, ASurfaceUpdatedInPartsEqualsOneConvertedWhole) {
    const SurfaceCapturer::Config config{.output = {301, 201}, .fps = 120, .source = {{33, 17, 301, 201}}};
    const auto capturer = must(SurfaceCapturer::start(first_display().id(), config));
    EXPECT_GT(studio::psnr(page.crop(*config.source), studio::picture_of(next_frame(*capturer))), 40);

    canvas.show(Picture::page({50, 50}, 7), 400, 300);
    EXPECT_TRUE(stays_quiet(*capturer)) << "the change lies outside the crop";

    canvas.show(Picture::page({99, 45}, 3), 51, 190);
    const auto fresh = must(SurfaceCapturer::start(first_display().id(), config));
    EXPECT_TRUE(studio::picture_of(next_frame(*capturer)) == studio::picture_of(next_frame(*fresh)));
}

TEST_F(Capture, TheSurfaceScalesAndFollowsItsSourceOnAStillScreen) {
    page.fill({0, 0, 320, 240}, 0x2040c0);
    page.fill({320, 240, 320, 240}, 0xc04020);
    canvas.show(page);
    const auto capturer =
        must(SurfaceCapturer::start(first_display().id(), {.output = {100, 60}, .source = {{0, 0, 320, 240}}}));
    EXPECT_GT(studio::psnr(page.crop({0, 0, 100, 60}), studio::picture_of(next_frame(*capturer))), 40);

    capturer->set_source({400, 300, 50, 30});
    EXPECT_GT(studio::psnr(page.crop({400, 300, 100, 60}), studio::picture_of(next_frame(*capturer))), 40);
    EXPECT_TRUE(stays_quiet(*capturer));
}

TEST_F(Capture, TheSurfaceKeepsItsPace) {
    const auto capturer = must(SurfaceCapturer::start(first_display().id(), {.output = SCREEN, .fps = 5}));
    const Instant start = Clock::now();
    for (int scroll = 1; scroll <= 4; ++scroll) {
        canvas.show(Picture::page(SCREEN, scroll));
        next_frame(*capturer);
    }
    EXPECT_GE(Clock::now() - start, 590ms);
}

TEST_F(Capture, FollowsTwoMonitors) {
    const auto whole = capturer_for(CodecFormat::VP9, first_display());
    const platform::Rect left{0, 0, 300, 480};
    const platform::Rect right{300, 100, 340, 200};
    studio::split_screen(left, right);
    EXPECT_TRUE(comes_to_fail(*whole));

    const auto displays = must(Display::all());
    ASSERT_EQ(displays.size(), 2);
    EXPECT_EQ(displays[0].bounds(), left);
    EXPECT_EQ(displays[1].bounds(), right);
    EXPECT_NE(displays[0].name(), displays[1].name());

    const auto second = capturer_for(CodecFormat::VP9, displays[1]);
    EXPECT_TRUE(studio::picture_of(next_frame(*second)) == page.crop(right));
    canvas.show(Picture::page({100, 400}, 5));
    EXPECT_TRUE(stays_quiet(*second));
}

TEST_F(Capture, AModeChangeOrALostServerIsAnError) {
    const Display before = first_display();
    const auto raw = capturer_for(CodecFormat::VP9, before);
    const auto surface = capturer_for(CodecFormat::H264, before);
    studio::switch_mode({320, 200});
    EXPECT_TRUE(comes_to_fail(*raw));
    EXPECT_TRUE(comes_to_fail(*surface));

    const Display after = first_display();
    EXPECT_EQ(after.id(), before.id());
    const auto smaller = capturer_for(CodecFormat::H264, after);
    EXPECT_EQ(studio::picture_of(next_frame(*smaller)).size, (Size{320, 200}));

    server.stop();
    EXPECT_TRUE(comes_to_fail(*smaller));
    EXPECT_FALSE(Display::all());
}

struct Road {
    CodecFormat codec;
    bool i444 = false;
};

class ScreenToPicture : public testing::TestWithParam<Road> {};

TEST_P(ScreenToPicture, ShowsWhatWasDrawnOnAScreenOfOddSize) {
    const auto [codec, i444] = GetParam();
    constexpr Size ODD{333, 251};
    const support::XServer server(ODD.width, ODD.height);
    studio::Canvas canvas;
    Decoder::set_vt_decoding(true);

    const auto capturer = capturer_for(codec, first_display());
    const auto encoder = must(Encoder::create({.codec = codec, .size = ODD, .quality = 20}, i444));
    Decoder decoder(codec);
    std::vector<std::uint8_t> planes;
    ImageRgb image;
    for (int index = 0; index < 8; ++index) {
        Picture drawn = Picture::page(ODD, index * 6);
        drawn.fill({200, 100, 64, 64}, 0xc02020);
        // Only full-resolution chroma keeps a red hairline on blue.
        if (i444) drawn.fill({0, 0, 64, 64}, 0x0000ff);
        for (int x = 0; i444 && x < 64; x += 2) drawn.fill({x, 0, 1, 64}, 0xff0000);
        canvas.show(drawn);

        const CapturedFrame captured = next_frame(*capturer);
        const auto* raw = std::get_if<RawImage>(&captured);
        if (raw) must(convert_to_yuv(*raw, encoder->yuvfmt(), planes));
        const EncodeInput input = raw ? EncodeInput(Yuv{planes}) : std::get<PixelBuffer>(captured);
        const auto frame = must(encoder->encode_to_message(input, index * 33));

        EXPECT_EQ(contains_key_frame(frame), index == 0);
        EXPECT_EQ(must(decoder.handle_video_frame(frame, image)), i444 ? vadro::I444 : vadro::I420);
        EXPECT_GT(studio::psnr(drawn, {{image.w, image.h}, image.raw}), 30) << "frame " << index;
    }
    EXPECT_EQ((Size{image.w, image.h}), is_h26x(codec) ? ODD.even() : ODD);
}

INSTANTIATE_TEST_SUITE_P(, ScreenToPicture,
                         testing::Values(Road{CodecFormat::VP8}, Road{CodecFormat::VP9}, Road{CodecFormat::VP9, true},
                                         Road{CodecFormat::AV1}, Road{CodecFormat::AV1, true}, Road{CodecFormat::H264},
                                         Road{CodecFormat::H265}),
                         [](const auto& test) {
                             return fmt::format("{}{}", test.param.codec, test.param.i444 ? "_444" : "");
                         });

}  // namespace
}  // namespace prask
