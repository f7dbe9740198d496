#include <atomic>
#include <latch>
#include <limits>

#include "client/media/video_displays.h"
#include "prask/decode/picture_memory.h"
#include "prask/encode/encoder.h"
#include "scripted_host.h"

namespace kelvoran::client {
namespace {

using prask::CodecFormat;
using testing::ElementsAre;

/// Encodes a grey picture, again and again.
class Camera {
public:
    explicit Camera(CodecFormat codec, int width = 128) : codec_(codec), size_{width, 96} {}

    vadro::Message next(const std::string& fields = "") {
        const prask::PixelBuffer nv12{.y = grey_.data(), .uv = grey_.data(), .stride = size_.width, .size = size_};
        const auto input = prask::is_h26x(codec_) ? prask::EncodeInput(nv12) : prask::Yuv{grey_};
        vadro::Message message = proto("video_frame { " + fields + " }");
        message.mutable_video_frame()->MergeFrom(support::must(encoder_->encode_to_message(input, ms_ += 33)));
        return message;
    }

private:
    CodecFormat codec_;
    prask::Size size_;
    std::unique_ptr<prask::EncoderApi> encoder_ =
        support::must(prask::Encoder::create({.codec = codec_, .size = size_}, /*i444=*/false));
    std::vector<uint8_t> grey_ = std::vector<uint8_t>(1 << 20, 128);
    int64_t ms_ = 0;
};

class Video : public ScriptedHost {
protected:
    static constexpr const char* ASKS_FOR_KEY_FRAMES = "version: '1.5.1' features { keyframe_request: true }";

    Video() {
        prask::Decoder::set_vt_decoding(true);
        start();
        admit(ASKS_FOR_KEY_FRAMES);
    }

    /// Begins the session anew, with `window` as its window, and lets it in.
    void restart_with(std::shared_ptr<RecordingUi> window, const std::string& peer_info = "") {
        end_session();
        ui = std::move(window);
        session = std::make_shared<Session>(LoginConfigHandler::for_peer(address), "", ui);
        session->reconnect();
        accept();
        admit(peer_info);
    }
};

TEST_F(Video, EveryAdvertisedCodecIsShownAndTheHostMayChangeAtAnyKeyFrame) {
    int width = 128;
    for (const auto codec :
         {CodecFormat::VP8, CodecFormat::VP9, CodecFormat::AV1, CodecFormat::H264, CodecFormat::H265}) {
        Camera camera(codec, width += 16);
        send(camera.next());
        send(camera.next());
        EXPECT_TRUE(ui->shows(fmt::format("frame 0 {}x96", width), 2)) << to_string(codec);
    }
    EXPECT_EQ(ui->count("close_success"), 1);
}

TEST_F(Video, ACodecThatFailsIsGivenUpOnceAndStaysSoAfterAReconnect) {
    const std::string garbage = "video_frame { display: 0 av1s { frames { key: true data: '\\377\\377\\377' } } }";
    send(garbage);
    vadro::Message request = receive();
    if (request.misc().has_request_keyframe()) request = receive();
    EXPECT_EQ(request.misc().option().supported_decoding().ability_av1(), 0);
    EXPECT_EQ(request.misc().option().supported_decoding().ability_vp9(), 1);

    session->reconnect();
    accept();
    EXPECT_EQ(challenge().option().supported_decoding().ability_av1(), 0);
}

/// Holds each decode thread at its first picture until let go, as a decoder that never returned would.
class HeldUi : public RecordingUi {
public:
    void on_frame(int display, const prask::ImageRgb& image) override {
        RecordingUi::on_frame(display, image);
        release_.wait();
    }
    void let_go() { release_.count_down(); }

private:
    std::latch release_{1};
};

TEST_F(Video, ASessionClosesWithoutWaitingForItsDecodeThreads) {
    const auto held = std::make_shared<HeldUi>();
    restart_with(held);
    send(Camera(CodecFormat::VP9).next());
    ASSERT_TRUE(ui->shows("frame"));

    const std::weak_ptr<Session> watched = session;
    std::exchange(session, nullptr)->close();
    int said = 0;
    while (try_receive()) ASSERT_LT(++said, 10);  // The loop ends and hangs up, while the thread is held.
    held->let_go();
    EXPECT_TRUE(support::eventually([&] { return watched.expired(); }));
}

/// A window that runs out of memory as the first picture is handed to it.
class FailingUi : public RecordingUi {
public:
    void on_frame(int display, const prask::ImageRgb& image) override {
        if (!failed_.exchange(true)) throw std::bad_alloc();
        RecordingUi::on_frame(display, image);
    }

private:
    std::atomic<bool> failed_ = false;
};

// No frame follows the one that failed, so it is the loop's own round of the displays that finds the thread stopped.
TEST_F(Video, ADecodeThreadThatFailsEndsItsSessionWithTheReasonAndTheNextRoundShowsThePicture) {
    restart_with(std::make_shared<FailingUi>());
    send(Camera(CodecFormat::VP9).next());
    EXPECT_TRUE(ui->shows("box error|Connection Error|Out of memory| retry"));
    EXPECT_TRUE(support::eventually([&] {
        session->reconnect();
        return session->connect_count() == 2;
    }));
    accept();
    admit();
    send(Camera(CodecFormat::VP9).next());
    EXPECT_TRUE(ui->shows("frame 0"));
    EXPECT_EQ(ui->count("box error"), 1);
}

TEST_F(Video, AResetInMidStreamCostsOneKeyFrameAndNotTheCodec) {
    for (const auto codec : {CodecFormat::VP9, CodecFormat::H264}) {
        restart_with(std::make_shared<RecordingUi>(), ASKS_FOR_KEY_FRAMES);
        Camera camera(codec);
        send(camera.next());
        send("misc { switch_display { display: 0 } }");
        // Frames of the stream before the reset, which no decoder could make a picture of.
        for (int frame = 0; frame < 3; ++frame) send(camera.next());
        EXPECT_EQ(text_of(receive()), "misc { request_keyframe: 0 }") << to_string(codec);

        send(Camera(codec).next());
        ASSERT_TRUE(ui->shows("frame", 2)) << to_string(codec);
        settle();
        EXPECT_TRUE(session->login_config()->unsupported_codecs.empty()) << to_string(codec);
    }
}

TEST_F(Video, AfterALossOnlyAFrameThatDecodingCanResumeFromIsShown) {
    Camera camera(CodecFormat::VP9);
    VideoDisplays displays(session);
    const auto deliver = [&](const std::string& fields) { displays.on_frame(camera.next(fields).video_frame()); };

    deliver("anchor: 7");
    deliver("anchor: 8");
    ASSERT_TRUE(support::eventually([&] { return text_of(displays.decoded_anchors()[0]) == "anchors: 8 anchors: 7"; }));
    displays.on_video_lost();
    EXPECT_EQ(text_of(receive()), "misc { video_recover { anchors: 8 anchors: 7 } }");

    deliver("");
    deliver("recover_from: 5");
    EXPECT_EQ(text_of(receive()), "misc { request_keyframe: 0 }");
    EXPECT_EQ(ui->count("frame"), 2);

    deliver("recover_from: 7");
    deliver("");
    EXPECT_TRUE(ui->shows("frame", 4));
}

TEST_F(Video, AHostCannotStartThreadsWithoutLimit) {
    VideoDisplays displays(session);
    vadro::Misc everything;
    for (int display = -5; display < 1000; ++display) everything.mutable_capture_displays()->add_add(display);
    displays.on_outgoing(everything);
    for (int display = -5; display < 1000; ++display) {
        displays.on_frame(proto<vadro::VideoFrame>(fmt::format("display: {}", display)));
    }
    const auto loads = displays.take_loads(1s);
    EXPECT_EQ(loads.size(), 64);
    EXPECT_EQ(loads.front().display, 0);
}

TEST_F(Video, OnlyTheDisplaysThatWeAskedForAreDecoded) {
    VideoDisplays displays(session);
    const auto decoded = [&] {
        for (const int display : {-1, 0, 1, 2, 3, 1001, 70000, std::numeric_limits<int>::max()}) {
            displays.on_frame(proto<vadro::VideoFrame>(fmt::format("display: {}", display)));
        }
        std::vector<int> threads;
        for (const DisplayLoad& load : displays.take_loads(1s)) threads.push_back(load.display);
        return threads;
    };
    // What we ask the host for next, and the displays that are then decoded.
    const std::vector<std::pair<std::string, std::vector<int>>> steps = {
        {"", {0}},
        {"capture_displays { add: [2, 70000] }", {0, 2, 70000}},
        {"switch_display { display: 3 }", {0, 2, 3, 70000}},
        {"view_request { display: 1 }", {0, 2, 3, 1001, 70000}},
        {"capture_displays { sub: [0, 70000] }", {2, 3, 1001}},
        {"capture_displays { set: 1 }", {1, 1001}},
        {"view_request { display: 2 }", {1}},
        {"refresh_video: true", {1}},
    };
    for (const auto& [request, expected] : steps) {
        if (!request.empty()) displays.on_outgoing(proto<vadro::Misc>(request));
        EXPECT_THAT(decoded(), testing::ElementsAreArray(expected)) << request;
    }
    displays.on_login(proto<vadro::PeerInfo>("displays {} displays {} current_display: 1"));
    EXPECT_THAT(decoded(), ElementsAre(1));
    displays.on_login(proto<vadro::PeerInfo>("displays {} current_display: 1"));
    EXPECT_THAT(decoded(), ElementsAre(0));
}

// A VP8 key frame states its size in plain bytes, so one can claim any size.
vadro::Message claiming_size(vadro::Message key, int width, int height) {
    std::string& data = *key.mutable_video_frame()->mutable_vp8s()->mutable_frames(0)->mutable_data();
    for (const auto [offset, value] : {std::pair{6, width}, std::pair{8, height}}) {
        data[offset] = static_cast<char>(value & 0xff);
        data[offset + 1] = static_cast<char>(value >> 8);
    }
    return key;
}

TEST_F(Video, ADisplayWhosePicturesWouldPassTheBudgetIsDroppedUntilOneFits) {
    send(claiming_size(Camera(CodecFormat::VP8).next(), 8000, 8000));
    settle();
    Camera camera(CodecFormat::VP8);
    send(camera.next());
    send(camera.next());
    EXPECT_TRUE(ui->shows("frame 0 128x96", 2));
    EXPECT_TRUE(session->login_config()->unsupported_codecs.empty());
    settle();  // Nor was a key frame asked for, which would be as large again.
}

TEST_F(Video, AKeyFrameThatStatesLessGivesBackWhatTheLargerStreamTook) {
    const auto taken = [&] {
        const VideoBudget::Share probe(session->video_budget());
        return VideoBudget::PIXELS - probe.available();
    };
    Camera camera(CodecFormat::VP8);
    send(claiming_size(camera.next(), 4000, 2000));
    ASSERT_TRUE(support::eventually([&] { return taken() == 4000 * 2000; }));
    // Frames that say nothing of their size leave the share as it is, and a key frame that states less makes it so.
    send(camera.next());
    send(Camera(CodecFormat::VP8).next());
    EXPECT_TRUE(ui->shows("frame 0 128x96"));
    EXPECT_EQ(taken(), 128 * 96);
}

TEST(VideoBudget, TheDecodersAndQueuesOfASessionShareOneBound) {
    constexpr size_t MEGABYTE = 1 << 20;
    const auto budget = std::make_shared<VideoBudget>(100, 1000, 3 * MEGABYTE);

    VideoBudget::Share first(budget);
    {
        VideoBudget::Share second(budget);
        EXPECT_TRUE(first.resize(60));
        EXPECT_EQ(second.available(), 40);
        EXPECT_FALSE(second.resize(41));
        EXPECT_TRUE(second.resize(40));
        EXPECT_FALSE(first.resize(61));
        EXPECT_EQ(first.pixels(), 60);
        EXPECT_TRUE(first.resize(10));
        EXPECT_TRUE(second.resize(90));
    }
    EXPECT_TRUE(first.resize(100));
    // What the decoders of all displays allocate, from their threads, is one bound of its own.
    prask::MemoryAccount first_decoder(budget->decoding_memory());
    prask::MemoryAccount decoder(budget->decoding_memory());
    EXPECT_TRUE(first_decoder.take(600));
    EXPECT_FALSE(decoder.take(401));
    EXPECT_TRUE(decoder.take(400));
    EXPECT_TRUE(decoder.take_refusal());
    EXPECT_FALSE(decoder.take_refusal());
    first_decoder.give(600);
    EXPECT_TRUE(decoder.hold_at_least(500));
    EXPECT_TRUE(decoder.hold_at_least(100));
    EXPECT_EQ(decoder.held(), 900);

    const auto frame = [](const std::string& fields) {
        auto made = proto<vadro::VideoFrame>(fields);
        made.mutable_vp9s()->add_frames()->set_data(Bytes(MEGABYTE, 'v'));
        return made;
    };
    using enum MediaQueue::Pushed;
    MediaQueue one(budget);
    {
        MediaQueue other(budget);
        EXPECT_EQ(one.push(media::QueuedFrame{frame("")}), Queued);
        EXPECT_EQ(other.push(media::Frame{frame("recover_from: 1")}), Queued);
        EXPECT_EQ(other.push(media::QueuedFrame{frame("")}), Refused);
        one.pop();
        EXPECT_EQ(other.push(media::QueuedFrame{frame("")}), Queued);
        EXPECT_EQ(one.push(media::QueuedFrame{frame("")}), Refused);
    }
    EXPECT_EQ(one.push(media::QueuedFrame{frame("")}), Queued);
    EXPECT_EQ(one.push(media::QueuedFrame{frame("")}), Queued);
}

TEST_F(Video, RecordingStartsWithThePictureAndStopsWhenTheHostForbidsIt) {
    using namespace vadro_common::config;
    const support::TempDir movies;
    LocalConfig::set_option(keys::ALLOW_AUTO_RECORD_OUTGOING, "Y");
    LocalConfig::set_option(keys::VIDEO_SAVE_DIRECTORY, movies.path().string());

    send(Camera(CodecFormat::VP9).next());
    EXPECT_EQ(text_of(receive()), "misc { client_record_status: true }");
    EXPECT_TRUE(support::eventually([&] { return !std::filesystem::is_empty(movies.path()); }));
    send("misc { permission_info { permission: Recording enabled: false } }");
    EXPECT_EQ(text_of(receive()), "misc { client_record_status: false }");
    end_session();
}

TEST(MediaQueue, OverflowDropsTheOldestOrdinaryFrameAndKeepsTheOrder) {
    const auto numbered = [](size_t serial) { return proto<vadro::VideoFrame>(fmt::format("serial: {}", serial)); };
    MediaQueue queue;
    queue.push(media::Frame{numbered(1000)});
    for (size_t serial = 0; serial < MediaQueue::FRAME_CAPACITY; ++serial) {
        ASSERT_EQ(queue.push(media::QueuedFrame{numbered(serial)}), MediaQueue::Pushed::Queued);
    }
    EXPECT_EQ(queue.push(media::Frame{}), MediaQueue::Pushed::Queued);
    EXPECT_EQ(queue.push(media::QueuedFrame{}), MediaQueue::Pushed::DisplacedOldestFrame);

    EXPECT_EQ(std::get<media::Frame>(*queue.pop()).frame.serial(), 1000);
    EXPECT_EQ(std::get<media::QueuedFrame>(*queue.pop()).frame.serial(), 1);
    EXPECT_EQ(queue.queued_frames(), MediaQueue::FRAME_CAPACITY - 1);
}

/// What waits in `queue`, in order, as "key 7", "recovery 8", "frame 9", "reset" or "record". Ends it.
std::vector<std::string> drain(MediaQueue& queue) {
    queue.push(media::Record{});
    std::vector<std::string> waiting;
    while (true) {
        const MediaData item = *queue.pop();
        if (const auto* ordered = std::get_if<media::Frame>(&item)) {
            const char* kind = prask::contains_key_frame(ordered->frame) ? "key" : "recovery";
            waiting.push_back(fmt::format("{} {}", kind, ordered->frame.serial()));
        } else if (const auto* queued = std::get_if<media::QueuedFrame>(&item)) {
            waiting.push_back(fmt::format("frame {}", queued->frame.serial()));
        } else if (std::holds_alternative<media::DecoderReset>(item)) {
            waiting.push_back("reset");
        } else {
            return waiting;
        }
    }
}

TEST(MediaQueue, ANewerKeyFrameSupersedesEveryFrameThatWaitsAndAByteBoundHoldsTheRest) {
    const auto frame = [](size_t serial, const std::string& fields, size_t size = 1) {
        auto made = proto<vadro::VideoFrame>(fmt::format("serial: {} {}", serial, fields));
        made.mutable_vp9s()->add_frames()->set_data(Bytes(size, 'v'));
        return made;
    };
    const auto key = [&](size_t serial) { return media::Frame{frame(serial, "vp9s { frames { key: true } }")}; };
    const auto recovery = [&](size_t serial, size_t size = 1) {
        return media::Frame{frame(serial, "recover_from: 1 vp9s { }", size)};
    };

    MediaQueue queue;
    queue.push(key(1));
    queue.push(media::QueuedFrame{frame(2, "vp9s { }")});
    queue.push(recovery(3));
    queue.push(media::DecoderReset{});
    for (size_t serial = 4; serial < 1000; ++serial) queue.push(key(serial));
    queue.push(recovery(1000));
    queue.push(media::QueuedFrame{frame(1001, "vp9s { }")});
    EXPECT_THAT(drain(queue), ElementsAre("reset", "key 999", "recovery 1000", "frame 1001"));

    constexpr size_t MEGABYTE = 1 << 20;
    size_t refused = 0;
    for (size_t serial = 0; serial < 100; ++serial) {
        refused += queue.push(recovery(serial, MEGABYTE)) != MediaQueue::Pushed::Queued ? 1 : 0;
    }
    const size_t waiting = drain(queue).size();
    EXPECT_LT(waiting * MEGABYTE, 100 * MEGABYTE);
    EXPECT_EQ(waiting + refused, 100);
}

}  // namespace
}  // namespace kelvoran::client
