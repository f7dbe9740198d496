// The decisions and small formats around the codecs.
#include <gmock/gmock.h>

#include <fstream>
#include <random>

#include "prask/convert.h"
#include "prask/cursor_content_id.h"
#include "prask/decode/decoder.h"
#include "prask/encode/av1_trial.h"
#include "prask/encode/negotiation.h"
#include "prask/encode/planar.h"
#include "prask/latency_stats.h"
#include "prask/png.h"
#include "studio/studio.h"
#include "support/temp_config.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/peer_config.h"

namespace prask {
namespace {

using enum CodecFormat;
using namespace vadro_common::config;
using support::error_of;
using support::must;
using Peer = vadro::SupportedDecoding;

Peer peer(Peer::PreferCodec prefer, std::vector<CodecFormat> lacking = {}) {
    Decoder::set_vt_decoding(true);
    Peer decoding = Decoder::supported_decodings("", lacking);
    decoding.set_prefer(prefer);
    return decoding;
}

TEST(Negotiation, ChoosesWhatAllCanDecodeAndMostPrefer) {
    const HostCodecs usual{.h264 = true};
    const struct {
        const char* what;
        HostCodecs host;
        std::vector<Peer> peers;
        CodecFormat expected;
    } cases[] = {
        {"the best there is", {.h264 = true, .h265 = true}, {peer(Peer::Auto)}, H265},
        {"no H.265 to offer", usual, {peer(Peer::H265)}, H264},
        {"one lacks H.264", usual, {peer(Peer::H264), peer(Peer::Auto, {H264})}, AV1},
        {"AV1 too slow", {.av1_fast_enough = false}, {peer(Peer::Auto)}, VP9},
        {"yet asked for", {.av1_fast_enough = false}, {peer(Peer::AV1)}, AV1},
        {"little memory", {.little_memory = true}, {peer(Peer::Auto)}, VP8},
        {"a majority", usual, {peer(Peer::VP9), peer(Peer::VP8), peer(Peer::VP8)}, VP8},
        {"a tie", usual, {peer(Peer::AV1), peer(Peer::VP8)}, AV1},
        {"a vote that can't be met", usual, {peer(Peer::VP8), peer(Peer::VP8), peer(Peer::VP9, {VP8})}, VP9},
        {"an unknown preference", usual, {peer(static_cast<Peer::PreferCodec>(77))}, H264},
    };
    for (const auto& [what, host, peers, expected] : cases) {
        Negotiation negotiation;
        int id = 0;
        for (const Peer& decoding : peers) negotiation.update(encoding_update::Update{++id, decoding}, host);
        EXPECT_EQ(negotiation.codec(), expected) << what;
    }
}

TEST(Negotiation, FollowsComingsGoingsAndRecording) {
    const HostCodecs host{.h264 = true};
    Peer sharp = peer(Peer::Auto);
    sharp.set_prefer_chroma(vadro::I444);
    Negotiation negotiation;
    negotiation.update(encoding_update::Update{1, sharp}, host);
    EXPECT_TRUE(negotiation.use_i444(VP9) && negotiation.use_i444(AV1));
    EXPECT_FALSE(negotiation.use_i444(VP8) || negotiation.use_i444(H264));

    negotiation.update(encoding_update::NewOnlyVP9{2}, host);
    EXPECT_EQ(negotiation.codec(), VP9);
    EXPECT_FALSE(negotiation.use_i444(VP9));
    negotiation.update(encoding_update::Remove{2}, host);
    EXPECT_EQ(negotiation.codec(), H264);

    negotiation.set_recording(true);
    EXPECT_EQ(negotiation.codec(), VP9);
    negotiation.set_recording(false);
    EXPECT_EQ(negotiation.codec(), H264);

    negotiation.set_fallback(VP8);
    EXPECT_EQ(negotiation.codec(), VP8);
    negotiation.update(encoding_update::Remove{1}, host);
    EXPECT_EQ(negotiation.codec(), VP9);
}

TEST(Decoder, OffersOnlyWhatItCanDecodeWithThePeersPreferences) {
    const support::TempConfig config;
    EXPECT_EQ(Decoder::supported_decodings("", {}).ability_h264(), 0);
    EXPECT_FALSE(Decoder(H264).valid());

    Decoder::set_vt_decoding(true);
    PeerConfig stored = PeerConfig::load("123");
    stored.options["codec-preference"] = "av1";
    stored.options["i444"] = "Y";
    stored.store("123");
    const Peer offered = Decoder::supported_decodings("123", std::array{H265});
    EXPECT_EQ(offered.ability_h264(), 1);
    EXPECT_EQ(offered.ability_h265(), 0);
    EXPECT_EQ(offered.prefer(), Peer::AV1);
    EXPECT_EQ(offered.prefer_chroma(), vadro::I444);
    EXPECT_FALSE(Encoder::supported_encoding().h265());
}

TEST(Av1Trial, StoresAVerdict) {
    const support::TempConfig config;
    test_av1();
    EXPECT_TRUE(support::eventually([] { return !Config::get_option(keys::AV1_TEST).empty(); }, 200s));
    EXPECT_THAT(Config::get_option(keys::AV1_TEST), testing::AnyOf("Y", "N"));
}

TEST(Sizing, FollowsTheFrameSizeAndTheQuality) {
    EXPECT_EQ(base_bitrate({1920, 1080}), 2073);
    EXPECT_EQ(base_bitrate({2560, 1600}), 3333);
    EXPECT_EQ(base_bitrate({656, 600}), 513) << "halfway between two sizes, the smaller counts";
    EXPECT_EQ(encoder_thread_num({1920, 1080}, 8), 4);
    EXPECT_EQ(encoder_thread_num({1920, 1080}, 3), 2);
    EXPECT_EQ(encoder_thread_num({640, 360}, 8), 2);

    const auto quantizers = [](float quality) { return Quantizers::for_quality(quality, {36, 56}, {0, 37}); };
    EXPECT_EQ(quantizers(0.1f), (Quantizers{34, 55}));
    EXPECT_EQ(quantizers(1), (Quantizers{18, 47}));
    EXPECT_EQ(quantizers(40), (Quantizers{0, 37}));
}

TEST(Convert, RefusesWhatWouldNotFit) {
    const std::vector<std::uint8_t> pixels(16 * 4);
    std::vector<std::uint8_t> planes;
    const auto attempt = [&](std::size_t stride, Size size, Pixfmt target = Pixfmt::I420) {
        EncodeYuvFormat layout = planar_layout({4, 5}, false);
        layout.pixfmt = target;
        return error_of(convert_to_yuv({.data = pixels, .stride = stride, .size = size}, layout, planes));
    };
    EXPECT_EQ(attempt(20, {5, 1}), "src rect > dst rect: (5, 1) > (4,5)");
    EXPECT_EQ(attempt(15, {4, 4}), "src_stride too small: 15 < 16");
    EXPECT_EQ(attempt(16, {4, 5}), "wrong src len, 64 < 16 * 5");
    EXPECT_EQ(attempt(16, {4, 4}, Pixfmt::RGBA), "unsupported pixfmt conversion: BGRA -> RGBA");
    EXPECT_EQ(attempt(16, {4, 4}), "(success)");
}

TEST(Png, IsReadBackExactlyByAnotherDecoder) {
    // A page, for the filters, with enough noise for several data chunks.
    studio::Picture picture = studio::Picture::page({201, 150});
    std::generate_n(picture.bgra.begin(), 70'000, std::minstd_rand());
    const support::TempDir folder;
    std::ofstream(folder / "a.png") << must(encode_png(201, 150, picture.bgra));

    const std::string read = support::run({"ffmpeg", "-v", "error", "-err_detect", "crccheck+explode", "-i",
                                           folder / "a.png", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    EXPECT_TRUE(read == std::string(picture.bgra.begin(), picture.bgra.end()));
    EXPECT_FALSE(encode_png(202, 150, picture.bgra));
}

TEST(CursorContentId, IsTheSameOnEveryPeer) {
    EXPECT_EQ(cursor_content_id(2, 1, -1, 3, "rgbaRGBA"), 3963874516131497u);
}

TEST(LatencyStats, SumsUpEveryTenSeconds) {
    LatencyStats stats("test");
    const Instant start = Clock::now();
    EXPECT_FALSE(stats.record(2h, start));
    for (int ms = 1; ms < 99; ++ms) EXPECT_FALSE(stats.record(1ms * ms, start + 9s));
    const auto summary = stats.record(99ms, start + 10s).value();
    EXPECT_EQ(std::tuple(summary.count, summary.p50_us, summary.p95_us, summary.max_us),
              std::tuple(100, 51'000, 96'000, 4'294'967'295));
    EXPECT_EQ(stats.record(1ms, start + 20s).value().count, 1);
}

}  // namespace
}  // namespace prask
