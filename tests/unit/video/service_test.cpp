// A video service on a real X server, in situations that no viewer can bring about over a plain stream.
#include <gtest/gtest.h>

#include "prask/decode/decoder.h"
#include "prask/encode/encoder.h"
#include "prask/encode/vt/availability.h"
#include "server/video/detail_layer.h"
#include "server/video/frame_fetch.h"
#include "server/video/run/frame_publisher.h"
#include "server/video/video_anchors.h"
#include "server/video/video_service.h"
#include "studio/studio.h"
#include "support/temp_config.h"

namespace kelvoran::server {
namespace {

using prask::CodecFormat;

class Watching {
public:
    explicit Watching(std::vector<CodecFormat> lacking) {
        prask::Decoder::set_vt_decoding(true);
        prask::Encoder::update(prask::encoding_update::Update{ID, prask::Decoder::supported_decodings("", lacking)});
        auto [sender, receiver] = rt::unbounded_channel<Outgoing>();
        frames_ = std::move(receiver);
        service_->on_subscribe({ID, sender, sender});
    }

    ~Watching() { service_->join(); }

    vadro::VideoFrame wait_for(const std::function<bool(const vadro::VideoFrame&)>& wanted) {
        vadro::VideoFrame frame;
        EXPECT_TRUE(support::eventually([&] {
            const auto outgoing = frames_.try_recv();
            if (!outgoing) return false;
            video_service::notify_video_frame_fetched(0, ID, outgoing->queued_at);
            frame = outgoing->message->video_frame();
            return wanted(frame);
        }));
        return frame;
    }

private:
    static constexpr int ID = 7;

    support::TempConfig config_;
    std::unique_ptr<Service> service_ = video_service::create(VideoSource::Monitor, 0);
    rt::Receiver<Outgoing> frames_;
};

TEST(VideoService, FallsBackToVp9AndItsCapturerWhenH264IsGivenUp) {
    using namespace video_service;
    const support::XServer server(320, 240);
    Watching viewer({});
    EXPECT_EQ(prask::codec_format_of(viewer.wait_for(prask::contains_key_frame)), CodecFormat::H264);

    const GenericService other("monitor1", NeedsSnapshot::Yes);
    RunMemory memory;
    const auto zero_copy = support::must(CapturedDisplay::open(other, VideoSource::Monitor, 0, memory));
    prask::vt_disable(CodecFormat::H264);
    EXPECT_EQ(support::error_of(setup_encoder(zero_copy, other.name(), {}, 1)), SWITCH);
    EXPECT_EQ(prask::codec_format_of(viewer.wait_for(prask::contains_key_frame)), CodecFormat::VP9);

    // A display that has gone may come back, and its viewers wait for it.
    EXPECT_EQ(support::error_of(CapturedDisplay::open(other, VideoSource::Monitor, 1, memory)),
              "Failed to get display 1, displays len: 1");
    EXPECT_TRUE(memory.gone);
    EXPECT_EQ(support::error_of(CapturedDisplay::open(other, VideoSource::Camera, 2, memory)),
              "Failed to get camera 2, cameras len: 0");
}

TEST(VideoService, TellsOfAModeChangeThatFellBetweenTwoRuns) {
    using namespace video_service;
    const support::XServer server(320, 240);
    const support::TempConfig config;
    GenericService service("monitor0", NeedsSnapshot::Yes);
    auto [sender, viewer] = rt::unbounded_channel<Outgoing>();
    service.on_subscribe({1, sender, sender});

    RunMemory memory{.told = Geometry{.display_count = 1, .size = {640, 480}}};
    EXPECT_EQ(support::error_of(CapturedDisplay::open(service, VideoSource::Monitor, 0, memory)), SWITCH);
    EXPECT_EQ(viewer.try_recv().value().message->misc().switch_display().width(), 320);
    EXPECT_TRUE(CapturedDisplay::open(service, VideoSource::Monitor, 0, memory));
    EXPECT_FALSE(viewer.try_recv());
}

TEST(VideoService, RecoversALossyViewerFromAnAnchorOnAStillScreen) {
    const support::XServer server(320, 240);
    const video_anchors::LossyViewer lossy;
    Watching viewer({CodecFormat::H264, CodecFormat::AV1, CodecFormat::VP8});
    const auto anchor = viewer.wait_for(prask::contains_key_frame).anchor();

    video_anchors::request("monitor0", std::array{anchor, anchor});
    const auto recovery = viewer.wait_for([](const auto& frame) { return frame.recover_from() != 0; });
    EXPECT_EQ(recovery.recover_from(), anchor);
    EXPECT_FALSE(prask::contains_key_frame(recovery));
}

TEST(VideoService, RecoversAnH264ViewerByOneRestartAndFromThenOnByKeyFrames) {
    const support::XServer server(320, 240);
    const video_anchors::LossyViewer lossy;
    Watching viewer({});
    auto key = viewer.wait_for(prask::contains_key_frame);
    for (int loss = 0; loss < 2; ++loss) {
        video_anchors::request("monitor0", std::array{key.anchor()});
        key = viewer.wait_for(prask::contains_key_frame);
        EXPECT_TRUE(video_anchors::ltr_restart("monitor0"));
    }
}

TEST(VideoService, AKeyFrameAmongTheRefreshesReplacesTheAnchors) {
    const video_anchors::LossyViewer lossy;
    GenericService service("monitor0", NeedsSnapshot::No);
    auto [sender, viewer] = rt::unbounded_channel<Outgoing>();
    service.on_subscribe({1, sender, sender});
    video_anchors::reset(service.name());
    video_service::FramePublisher publisher(
        service, 0, {.encoder = support::must(prask::Encoder::create({.size = {320, 240}}, false))});
    const std::vector<std::uint8_t> grey(std::size_t{2} * 320 * 240, 128);
    const auto next_frame = [&] { return viewer.try_recv().value().message->video_frame(); };

    ASSERT_TRUE(publisher.handle_one_frame(prask::Yuv{grey}));
    const auto overwritten = next_frame().anchor();
    publisher.encoder().request_keyframe();
    ASSERT_TRUE(publisher.send_refresh(prask::Yuv{grey}));
    EXPECT_NE(next_frame().anchor(), 0);

    video_anchors::request(service.name(), std::array{overwritten, overwritten});
    ASSERT_TRUE(publisher.handle_one_frame(prask::Yuv{grey}));
    EXPECT_EQ(service.get_option(video_service::OPTION_KEYFRAME), "1");
}

TEST(DetailLayer, OutlastsAFloodOfRequestsAndWaitsForASlowViewer) {
    using video_view::MAX_BACKLOG;
    const support::XServer server(320, 240);
    const Watching base_layer({});
    auto [sender, viewer] = rt::unbounded_channel<Outgoing>();
    {
        video_view::View view(1);
        vadro::ViewRequest request;
        request.set_width(100);
        request.set_height(100);
        request.set_out_height(64);
        // More than the X server has room for clients.
        for (int width = 400; width >= 64; --width) {
            request.set_out_width(width);
            view.apply(request, sender);
        }

        // Each request for a key frame makes a frame, even of a still screen.
        const auto backlog = [&] {
            view.request_keyframe();
            return viewer.size();
        };
        ASSERT_TRUE(support::eventually([&] { return backlog() >= MAX_BACKLOG; }));
        // One more may come from a layer that was just being replaced.
        EXPECT_FALSE(support::eventually([&] { return backlog() > MAX_BACKLOG + 1; }, 1s));
        ASSERT_TRUE(viewer.try_recv());
        EXPECT_TRUE(support::eventually([&] { return backlog() >= MAX_BACKLOG; }));
    }
    sender = {};
    EXPECT_TRUE(support::eventually([&] { return !viewer.try_recv() && viewer.is_finished(); }));
}

}  // namespace
}  // namespace kelvoran::server
