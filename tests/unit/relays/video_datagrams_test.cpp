#include <gmock/gmock.h>

#include "base/message.h"
#include "rt/text.h"
#include "transport/video_datagrams/report_filter.h"
#include "transport/video_datagrams/video_receiver.h"
#include "transport/video_datagrams/video_sender.h"
#include "vadro_common/wire.h"

namespace kelvoran::relay_quic {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using vadro::Message;
using Place = VideoReceiver::Place;
namespace crypto = vadro_common::crypto;

enum class Kind { Delta, Key };

Message frame(std::size_t size = 100, Kind kind = Kind::Delta) {
    Message message;
    auto& encoded = *message.mutable_video_frame()->mutable_vp9s()->add_frames();
    encoded.set_data(crypto::random_bytes(size));
    encoded.set_key(kind == Kind::Key);
    return message;
}

/// The two ends, with what the sender has put on each road in the test's hands.
class VideoDatagrams : public testing::Test {
protected:
    void start(std::size_t max_payload = 1142) {
        const auto on_stream = [this](const Message& message) { stream.push_back(message); };
        const auto as_datagram = [this](ByteView shard) { return !datagrams.emplace_back(shard).empty(); };
        sender.emplace(VideoSender::Roads{on_stream, as_datagram}, max_payload, now);
        send(frame());
        ASSERT_EQ(stream.size(), 2);
        receiver.set_key(stream[0].misc().video_datagram_key());
        ASSERT_TRUE(stream[1].has_video_frame());
        ASSERT_EQ(stream[1].video_frame().datagram_index(), 0);
    }

    void SetUp() override {
        start();
        receiver.on_stream_frame(0);
    }

    void send(const Message& message) {
        clear();
        sender->send(message, now);
    }

    /// The index with which a new frame goes on the stream, or 0 if it goes as datagrams.
    std::uint32_t stamp_of_next(Kind kind = Kind::Delta) {
        send(frame(100, kind));
        EXPECT_NE(stream.empty(), datagrams.empty());
        return stream.empty() ? 0 : stream[0].video_frame().datagram_index();
    }

    std::uint32_t report(std::uint32_t packets, std::uint32_t loss_permille, std::uint32_t next_index = 0) {
        vadro::VideoDatagramReport report;
        report.set_packets(packets);
        report.set_loss_permille(loss_permille);
        report.set_next_index(next_index);
        clear();
        return sender->on_report(report, now);
    }

    /// Hands over the last frame's datagrams but for the first few.
    VideoReceiver::Batch deliver(std::size_t lost = 0) {
        VideoReceiver::Batch all;
        for (const Bytes& datagram : std::span(datagrams).subspan(lost)) {
            auto batch = receiver.on_datagram(datagram);
            all.lost |= batch.lost;
            std::ranges::move(batch.frames, std::back_inserter(all.frames));
        }
        return all;
    }

    void clear() {
        stream.clear();
        datagrams.clear();
    }

    Instant now = Clock::now();
    std::vector<Message> stream;
    std::vector<Bytes> datagrams;
    std::optional<VideoSender> sender;
    VideoReceiver receiver{now};
};

TEST_F(VideoDatagrams, AFrameIsSealedUnderItsNumberAndArrivesDespiteLoss) {
    const auto key = *crypto::from_bytes<crypto::Key>(stream[0].misc().video_datagram_key());
    const Message large = frame(20'000);
    send(large);
    EXPECT_THAT(stream, IsEmpty());
    const auto batch = deliver(4);
    EXPECT_FALSE(batch.lost);
    EXPECT_THAT(batch.frames, ElementsAre(large.SerializeAsString()));

    const Message small = frame();
    send(small);
    const auto shard = *fec::parse_shard(datagrams[0]);
    EXPECT_EQ(crypto::secretbox_open(shard.payload.substr(0, shard.header.frame_length), {0, 0, 0, 1}, key),
              small.SerializeAsString());
}

TEST_F(VideoDatagrams, ShardsFitThePathAndAFrameTooLargeForThemTakesTheStream) {
    for (const auto& [max_payload, size] : {std::pair{1192, 1100}, {1092, 1092}, {21, 21}, {12, 21}}) {
        start(max_payload);
        send(frame());
        EXPECT_EQ(datagrams.at(0).size(), size);
    }
    send(frame(60'000));
    EXPECT_THAT(datagrams, IsEmpty());
    EXPECT_EQ(stream.at(0).video_frame().datagram_index(), 2);
}

TEST_F(VideoDatagrams, AfterAKeyFrameTheStreamIsKeptUntilTheControllerHasCaughtUp) {
    EXPECT_EQ(stamp_of_next(), 0);
    EXPECT_EQ(stamp_of_next(Kind::Key), 2);
    report(0, 0, 0);
    EXPECT_EQ(stamp_of_next(), 3);
    report(0, 0, 3);
    EXPECT_EQ(stamp_of_next(), 4);

    receiver.on_stream_frame(4);
    sender->on_report(receiver.report(now), now);
    EXPECT_EQ(stamp_of_next(), 0);
    EXPECT_FALSE(deliver().lost);
}

TEST_F(VideoDatagrams, ParityFollowsTheLossAndHeavyLossPausesThem) {
    const auto parity_percent = [this] {
        send(frame(100 * 1080 - 100));
        return datagrams.size() - 100;
    };
    for (const auto& [loss, percent] : {std::pair{99, 39}, {100, 40}, {150, 50}, {500, 50}, {0, 20}}) {
        report(64, loss);
        EXPECT_EQ(parity_percent(), percent);
    }
    report(0, 900);
    EXPECT_EQ(parity_percent(), 20);

    report(64, 501);
    now += 9999ms;
    const auto index = stamp_of_next();
    EXPECT_NE(index, 0);
    report(0, 0, index + 1);
    now += 1ms;
    EXPECT_EQ(parity_percent(), 50);
}

TEST_F(VideoDatagrams, TheTailMarkerRevealsALostLastFrameOnce) {
    send(frame());
    deliver();
    send(frame());
    now += 30ms;
    EXPECT_EQ(report(0, 0), 4 * 1100 * 8 / 30);
    EXPECT_THAT(stream, IsEmpty());
    now += 30ms;
    report(0, 0);
    ASSERT_EQ(stream.at(0).misc().video_datagram_tail(), 2);
    report(0, 0);
    EXPECT_THAT(stream, IsEmpty());

    EXPECT_FALSE(receiver.sent_before(0));
    EXPECT_FALSE(receiver.sent_before(1));
    EXPECT_TRUE(receiver.sent_before(2));
    EXPECT_FALSE(receiver.sent_before(2));
}

TEST_F(VideoDatagrams, StreamFramesTakeTheirPlaceInTheSequence) {
    const std::pair<std::uint32_t, Place> arrivals[] = {
        {9, Place::InOrder}, {10, Place::InOrder},   {10, Place::Stale},  {9, Place::Stale},
        {0, Place::InOrder}, {12, Place::AfterLoss}, {13, Place::InOrder}};
    for (const auto& [index, place] : arrivals) EXPECT_EQ(receiver.on_stream_frame(index), place) << index;
}

TEST_F(VideoDatagrams, FramesThatCannotBeTrustedCountAsLost) {
    const auto expect_lost = [this] {
        const auto batch = deliver();
        EXPECT_TRUE(batch.lost);
        EXPECT_THAT(batch.frames, IsEmpty());
    };
    const Bytes key = stream[0].misc().video_datagram_key();
    send(frame());
    datagrams[0][fec::HEADER_SIZE] ^= 1;
    expect_lost();

    // This one has overtaken the frame that follows the key.
    receiver.set_key(key);
    send(frame());
    expect_lost();

    receiver.set_key(key.substr(1));
    receiver.on_stream_frame(0);
    send(frame());
    expect_lost();
}

TEST_F(VideoDatagrams, LossIsReportedOnlyOverEnoughShards) {
    EXPECT_EQ(receiver.report(now).next_index(), 0);
    send(frame(41 * 1080 - 100));
    deliver(5);
    auto seen = receiver.report(now += 100ms);
    EXPECT_EQ(seen.ShortDebugString(), "kbps: 3960 next_index: 2");

    send(frame(25 * 1080 - 100));
    deliver();
    seen = receiver.report(now += 100ms);
    EXPECT_EQ(seen.ShortDebugString(), "loss_permille: 62 kbps: 2640 packets: 80 next_index: 3");
}

// Reports fall between the datagrams of a frame, as they do when a link takes a while to carry one.
TEST_F(VideoDatagrams, TheLossReportedIsTheLinksWhereverTheReportsFall) {
    for (const std::size_t lose_every : {0, 50, 20}) {
        std::uint64_t handed = 0, dropped = 0, reported_packets = 0, reported_lost = 0;
        const auto take_report = [&] {
            const auto seen = receiver.report(now += 50ms);
            reported_packets += seen.packets();
            reported_lost += std::uint64_t{seen.loss_permille()} * seen.packets();
        };
        for (int count = 0; count < 13; ++count) {
            send(frame(count == 12 ? 100 : 30 * 1080));
            for (const Bytes& datagram : datagrams) {
                if (++handed % 17 == 0) take_report();
                // The last frames come whole: the report of the last few packets waits for more.
                if (lose_every != 0 && count < 10 && handed % lose_every == 0) {
                    ++dropped;
                    continue;
                }
                receiver.on_datagram(datagram);
            }
        }
        take_report();
        ASSERT_GT(reported_packets, 300);
        const double actual = 1000.0 * double(dropped) / double(reported_packets);
        EXPECT_NEAR(double(reported_lost) / double(reported_packets), actual, 1.5) << "losing one in " << lose_every;
    }
}

TEST(VideoDatagramReports, GoWhileDatagramsComeAndOnAStillScreenOnlyWhenTheyChangeOrNowAndThen) {
    vadro::VideoDatagramReport quiet, datagrams, moved;
    datagrams.set_kbps(900);
    moved.set_next_index(7);
    // Each step: the time since the last, the report, and whether it goes.
    const std::tuple<Duration, const vadro::VideoDatagramReport*, bool> steps[] = {
        {0ms, &quiet, true},     {250ms, &quiet, false}, {250ms, &datagrams, true}, {250ms, &quiet, true},
        {500ms, &quiet, true},   {250ms, &quiet, false}, {250ms, &moved, true},     {250ms, &moved, false},
        {1250ms, &moved, false}, {500ms, &moved, true},  {250ms, &quiet, true},
    };
    ReportFilter filter;
    Instant now = Clock::now();
    for (std::size_t step = 0; step < std::size(steps); ++step) {
        const auto& [elapsed, report, goes] = steps[step];
        EXPECT_EQ(filter.should_send(*report, now += elapsed), goes) << "step " << step;
    }
}

TEST(VideoDatagramReports, ComeAtThePeriodOfTheOptionIfThatIsSensible) {
    for (const auto* option : {"", "49", "2001", "-100", "fast"}) EXPECT_EQ(report_period(option), 250ms);
    EXPECT_EQ(report_period("50"), 50ms);
    EXPECT_EQ(report_period("+2000"), 2s);
}

}  // namespace
}  // namespace kelvoran::relay_quic
