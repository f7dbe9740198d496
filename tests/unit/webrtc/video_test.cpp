// The video track: the assembler alone, and a real viewer and host in one process.
#include "base/message.h"
#include "private_network.h"
#include "rt/text.h"
#include "transport/webrtc_video/assembler.h"
#include "transport/webrtc_video/host.h"
#include "transport/webrtc_video/viewer.h"
#include "vadro_common/wire.h"

namespace {

using namespace kelvoran::webrtc_video;
using support::eventually;
using testing::ElementsAre;
using testing::IsEmpty;
using vadro_common::write_to_bytes;

constexpr uint8_t META_ID = 3;
const Assembler::Outcome LOST;

vadro::Message vp8_frame(int64_t number, size_t size) {
    vadro::Message message;
    message.mutable_video_frame()->set_display(1);
    message.mutable_video_frame()->set_serial(number);
    auto& picture = *message.mutable_video_frame()->mutable_vp8s()->add_frames();
    picture.set_pts(33 * number);
    picture.set_data(pattern(size, number));
    return message;
}

/// A frame of three packets.
struct Sent {
    explicit Sent(uint16_t sequence) {
        vadro::Message message = vp8_frame(sequence, 3000);
        bytes = write_to_bytes(message);
        auto& picture = only_picture(*message.mutable_video_frame());
        for (Bytes& payload : rtc::packetize_vp8({.data = picture.data()}, 1200)) {
            packets.push_back({.sequence = sequence++, .payload = std::move(payload)});
        }
        picture.clear_data();
        packets.front().extensions = {{META_ID, write_to_bytes(message.video_frame())}};
        packets.back().marker = true;
    }

    Bytes bytes;
    std::vector<rtc::RtpPacket> packets;
};

class FrameAssembler : public testing::Test {
protected:
    /// Each packet arrives a millisecond after the one before.
    Assembler::Outcomes push(const Sent& frame, std::initializer_list<int> order) {
        Assembler::Outcomes all;
        for (const int index : order)
            std::ranges::move(assembler.push(frame.packets[index], now += 1ms), back_inserter(all));
        return all;
    }

    Assembler assembler{Codec::Vp8, META_ID};
    Instant now;
};

TEST_F(FrameAssembler, OrdersPacketsAcrossTheWrapAndIgnoresLateOnes) {
    const Sent first(65534), second(1);
    EXPECT_THAT(push(first, {2, 2, 0}), IsEmpty());
    EXPECT_THAT(push(second, {2, 1, 0}), IsEmpty());
    EXPECT_THAT(push(first, {1}), ElementsAre(first.bytes, second.bytes));
    EXPECT_THAT(push(first, {0, 1, 2}), IsEmpty());
    EXPECT_EQ(assembler.stall_since(), std::nullopt);
}

TEST_F(FrameAssembler, WaitsFromWhenTheHoleOpenedAndThenLosesOneFrame) {
    const Sent first(10), second(13), third(16);
    push(first, {0, 2});
    const Instant hole_opened = now;
    EXPECT_THAT(push(second, {0, 1, 2}), IsEmpty());
    push(third, {1});
    EXPECT_EQ(assembler.stall_since(), hole_opened);

    EXPECT_THAT(assembler.give_up(now), ElementsAre(LOST, second.bytes));
    EXPECT_EQ(assembler.stall_since(), now);
    EXPECT_THAT(assembler.give_up(now), ElementsAre(LOST));
    EXPECT_EQ(assembler.stall_since(), std::nullopt);
    EXPECT_THAT(push(first, {0, 1, 2}), ElementsAre(first.bytes));
}

TEST_F(FrameAssembler, ABadFrameIsOneLossAndMemoryIsBounded) {
    Sent bad_meta(0), bad_payload(3), endless(6);
    bad_meta.packets[0].extensions[0].value = "\x5a\x02\x0a\x01";
    bad_payload.packets[1].payload = "x";
    EXPECT_THAT(push(bad_meta, {0, 1, 2}), ElementsAre(LOST));
    EXPECT_THAT(push(bad_payload, {0, 1, 2}), ElementsAre(LOST));

    push(endless, {0});
    for (int count = 2; count <= 4096; ++count, ++endless.packets[1].sequence)
        ASSERT_THAT(push(endless, {1}), IsEmpty());
    EXPECT_THAT(push(endless, {1}), ElementsAre(LOST));
}

template <class Kind, class Source>
Kind expect(Source& source) {
    return std::get<Kind>(next_of(source).what);
}

class VideoTrack : public testing::Test {
protected:
    std::string offer() { return expect<Event::Send>(viewer).message->misc().webrtc_offer(); }
    std::string answer() { return expect<HostEvent::Send>(*host).message->misc().webrtc_answer(); }

    /// Connected for certain once a key has crossed. `from` in the answer becomes `to` on its way.
    void connect(std::optional<Codec> codec, std::string_view from = "\n", std::string_view to = "\n") {
        host = Host::start(offer(), codec);
        EXPECT_FALSE(host->send(vp8_frame(0, 10)));
        viewer.on_answer(rt::replace_all(answer(), from, to));

        vadro::Message key;
        key.mutable_key_event()->set_chr(7);
        ASSERT_TRUE(eventually([&] { return viewer.send_input(key); }));
        EXPECT_EQ(expect<HostEvent::Input>(*host).message->key_event().chr(), 7U);
    }

    void expect_frame(const vadro::Message& frame) {
        EXPECT_TRUE(expect<Event::Frame>(viewer).bytes == write_to_bytes(frame));
    }

    PrivateNetwork network;
    Viewer viewer = Viewer::start();
    std::optional<Host> host;
};

TEST_F(VideoTrack, RepairsLossByNack) {
    connect(Codec::Vp8);
    viewer.set_delay(1s);
    ASSERT_TRUE(host->send(vp8_frame(1, 100)));
    expect<Event::Lost>(viewer);
    expect_frame(vp8_frame(1, 100));
    EXPECT_TRUE(host->uses_track() && viewer.media_arrived());

    // Only full packets, since the loss of a frame's last one shows no hole until another frame follows.
    network.drop("udp length > 1200 numgen inc mod 7 == 3");
    for (int number = 2; number < 40; ++number) {
        ASSERT_TRUE(host->send(vp8_frame(number, 24'000)));
        expect_frame(vp8_frame(number, 24'000));
    }
    EXPECT_TRUE(network.has_dropped());
}

TEST_F(VideoTrack, ReportsALossThatCannotBeRepairedAndGoesOn) {
    connect(Codec::Vp8);
    network.drop("udp length > 1200");
    host->send(vp8_frame(1, 3000));
    expect<Event::Lost>(viewer);
    host->send(vp8_frame(2, 100));
    expect<Event::Lost>(viewer);
    expect_frame(vp8_frame(2, 100));
}

TEST_F(VideoTrack, FramesOfAnotherCodecTakeTheDataChannel) {
    connect(Codec::H264);
    const auto frame = vp8_frame(1, 4 << 20);
    ASSERT_TRUE(host->send(frame));
    if (host->is_congested()) expect<HostEvent::Relieved>(*host);
    expect<Event::Lost>(viewer);
    expect_frame(frame);
    EXPECT_FALSE(host->uses_track() || host->is_congested());

    vadro::Message other;
    other.mutable_misc()->set_input_fence_frame(1);
    EXPECT_FALSE(viewer.send_input(other));
    EXPECT_FALSE(host->send(other));
}

TEST_F(VideoTrack, BothSidesGiveUpWhenThePathDies) {
    connect(std::nullopt);
    network.drop("meta l4proto udp");
    EXPECT_EQ(expect<Event::Failed>(viewer).reason, "connection disconnected");
    expect<HostEvent::Failed>(*host);
    EXPECT_FALSE(host->send(vp8_frame(1, 100)));
}

TEST_F(VideoTrack, ATrackThatCannotBeReadIsGivenUp) {
    for (const auto [from, to] : {std::pair{"VP8/", "H265/"}, {"video-meta", "other"}}) {
        viewer = Viewer::start();
        connect(Codec::Vp8, from, to);
        host->send(vp8_frame(1, 100));
        EXPECT_THAT(expect<Event::Failed>(viewer).reason, testing::StartsWith("the track"));
    }
}

TEST_F(VideoTrack, AnOfferOrAnswerThatIsNoGoodIsRefused) {
    offer();
    EXPECT_FALSE(Host::start("", Codec::Vp8));
    host = Host::start(std::string(16385, 'x'), Codec::Vp8);
    viewer.on_answer(answer());
    expect<HostEvent::Failed>(*host);
    EXPECT_EQ(expect<Event::Failed>(viewer).reason, "the controlled side refused");
    viewer.on_answer(std::string(16385, 'x'));
    EXPECT_EQ(expect<Event::Failed>(viewer).reason, "bad answer: the answer is too large");
}

}  // namespace
