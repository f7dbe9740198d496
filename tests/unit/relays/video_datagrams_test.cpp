#include <gmock/gmock.h>
#include <malloc.h>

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

TEST_F(VideoDatagrams, ALossIsNoticedBeforeAnyFrameHasOpened) {
    // Only a part of the first frame comes, and then the host tells where it is: by a tail marker, or by a frame on
    // the stream.
    for (const bool by_tail : {true, false}) {
        receiver = VideoReceiver(now);
        start();
        receiver.on_stream_frame(0);
        send(frame(5000));
        EXPECT_FALSE(deliver(datagrams.size() - 1).lost);
        EXPECT_TRUE(by_tail ? receiver.sent_before(1) : receiver.on_stream_frame(2) == Place::AfterLoss) << by_tail;
        EXPECT_EQ(receiver.report(now).next_index(), by_tail ? 2 : 3);
    }
}

TEST_F(VideoDatagrams, FramesThatCannotBeTrustedAreLost) {
    const auto expect_frames = [this](bool lost, std::size_t count) {
        const auto batch = deliver();
        EXPECT_EQ(batch.lost, lost);
        EXPECT_EQ(batch.frames.size(), count);
    };
    const Bytes key = stream[0].misc().video_datagram_key();
    // A damaged frame is as if it had not come, and the next one tells of its loss. One shard intact would do.
    send(frame());
    for (Bytes& datagram : datagrams) datagram[fec::HEADER_SIZE] ^= 1;
    expect_frames(false, 0);
    send(frame());
    expect_frames(true, 1);

    // This one has overtaken the frame that follows the key.
    receiver.set_key(key);
    send(frame());
    expect_frames(true, 0);

    receiver.set_key(key.substr(1));
    receiver.on_stream_frame(0);
    send(frame());
    expect_frames(false, 0);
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

/// A shard that nobody sealed, of a group with `data_count` data shards and one parity shard.
Bytes forged(fec::FrameNumber number, std::uint32_t length, std::uint8_t group, std::uint8_t index,
             std::uint8_t data_count = 1, std::uint16_t size = 1) {
    const fec::ShardHeader header{.frame = number,
                                  .frame_length = length,
                                  .group = group,
                                  .group_count = 255,
                                  .index = index,
                                  .data_count = data_count,
                                  .parity_count = 1};
    return fec::write_shard(header, "", size);
}

TEST_F(VideoDatagrams, AForgedFrameMovesNothingAndThePictureGoesOn) {
    const auto lone = [](fec::FrameNumber number) {
        return fec::write_shard({.frame = number, .frame_length = 1, .group_count = 1, .data_count = 1}, "x", 1);
    };
    // Before the key the first shard is anyone's; so is one half the number space ahead, one just ahead, and eight
    // incomplete frames far ahead.
    const std::vector<std::function<std::vector<Bytes>(fec::FrameNumber)>> forgeries{
        [&](fec::FrameNumber next) { return std::vector{lone(next + 0x8000'0000)}; },
        [&](fec::FrameNumber next) { return std::vector{lone(next + 1)}; },
        [&](fec::FrameNumber next) { return std::vector{lone(next - 1 + 0x8000'0000)}; },
        [&](fec::FrameNumber next) {
            std::vector<Bytes> shards;
            for (std::uint32_t ahead = 0; ahead < 8; ++ahead) shards.push_back(forged(next + 5000 + ahead, 9, 0, 0, 2));
            return shards;
        },
    };
    for (const bool before_key : {true, false}) {
        for (std::size_t forgery = 0; forgery < forgeries.size(); ++forgery) {
            const auto& forge = forgeries[forgery];
            const auto where = fmt::format("forgery {}{}", forgery, before_key ? " before the key" : "");
            receiver = VideoReceiver(now);
            const auto forge_at = [&](fec::FrameNumber next) {
                for (const Bytes& shard : forge(next)) EXPECT_THAT(receiver.on_datagram(shard).frames, IsEmpty());
            };
            if (before_key) forge_at(0);
            start();
            receiver.on_stream_frame(0);
            if (!before_key) {
                send(frame());
                ASSERT_THAT(deliver().frames, testing::SizeIs(1));
                forge_at(receiver.report(now).next_index() - 1);
            }
            for (int round = 0; round < 3; ++round) {
                const Message honest = frame(5000);
                send(honest);
                const auto batch = deliver();
                EXPECT_FALSE(batch.lost) << where << ", round " << round;
                EXPECT_TRUE(batch.frames == std::vector{honest.SerializeAsString()}) << where << ", round " << round;
            }
            // A key frame on the stream is still news.
            EXPECT_NE(receiver.on_stream_frame(receiver.report(now).next_index() + 5), Place::Stale) << where;
        }
    }
}

TEST_F(VideoDatagrams, AForgedFrameFarAheadLeavesTheLossCountedAsTheLinkLosesIt) {
    send(frame());
    ASSERT_THAT(deliver().frames, testing::SizeIs(1));
    const fec::FrameNumber next = receiver.report(now).next_index() - 1;
    receiver.on_datagram(forged(next - 1 + 0x8000'0000, 9, 0, 0, 2));

    std::uint64_t handed = 0, dropped = 0;
    for (int count = 0; count < 10; ++count) {
        send(frame(30 * 1080));
        for (const Bytes& datagram : datagrams) {
            if (++handed % 10 == 0) {
                ++dropped;
                continue;
            }
            receiver.on_datagram(datagram);
        }
    }
    send(frame());
    deliver();
    const auto seen = receiver.report(now += 1s);
    ASSERT_GT(seen.packets(), handed / 2);
    EXPECT_NEAR(seen.loss_permille(), 1000.0 * double(dropped) / double(seen.packets()), 10.0);
}

TEST_F(VideoDatagrams, ShardsOfFramesThatNeverCompleteHoldLittleMemory) {
    const auto heap = [] { return static_cast<std::ptrdiff_t>(mallinfo2().uordblks); };
    const auto before = heap();
    // Eight frames far ahead, each claiming 255 groups of 255 shards of which only a few come.
    for (std::uint32_t number = 1000; number < 1008; ++number) {
        for (std::uint8_t group = 0; group < 255; ++group) {
            for (std::uint8_t index = 0; index < 40; ++index) {
                receiver.on_datagram(forged(number, 16 << 20, group, index, 254, 1080));
            }
        }
    }
    EXPECT_LT(heap() - before, 40 << 20);

    // A frame that could never be held is refused at its first shard.
    const auto full = heap();
    for (std::uint8_t group = 0; group < 255; ++group) {
        receiver.on_datagram(forged(2000, 0xFFFF'FFFF, group, 0, 254, 1080));
    }
    EXPECT_LT(heap() - full, 64 << 10);

    const Message honest = frame(20'000);
    send(honest);
    EXPECT_TRUE(deliver().frames == std::vector{honest.SerializeAsString()});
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
