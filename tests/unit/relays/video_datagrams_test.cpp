#include <gmock/gmock.h>
#include <malloc.h>

#include <deque>
#include <numeric>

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
        const auto on_stream = std::ranges::find_if(stream, &Message::has_video_frame);
        EXPECT_NE(on_stream == stream.end(), datagrams.empty());
        return on_stream == stream.end() ? 0 : on_stream->video_frame().datagram_index();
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
    report(0, 0, 2);
    EXPECT_EQ(stamp_of_next(), 4);

    // Once the controller has the key frame, the next frame goes as datagrams behind a marker of where the stream
    // ends, and waits for the stream frames before it.
    EXPECT_EQ(receiver.on_stream_frame(2), Place::InOrder);
    sender->on_report(receiver.report(now), now);
    EXPECT_EQ(stamp_of_next(), 0);
    EXPECT_EQ(stream.at(0).misc().video_datagram_tail(), 4);
    const auto early = deliver();
    EXPECT_FALSE(early.lost);
    EXPECT_THAT(early.frames, IsEmpty());
    for (const std::uint32_t index : {3, 4}) EXPECT_EQ(receiver.on_stream_frame(index), Place::InOrder);
    const auto released = receiver.take_released();
    EXPECT_FALSE(released.lost);
    EXPECT_EQ(released.frames.size(), 1);
}

// A screen that never rests, across a link whose stream lags behind its datagrams, as it does behind a lost packet.
TEST_F(VideoDatagrams, OnAScreenThatNeverRestsVideoGoesBackToDatagramsSoonAfterAKeyFrameAndInOrder) {
    constexpr auto FRAME = 33ms, REPORT = 250ms, DATAGRAM_DELAY = 30ms, STREAM_DELAY = 160ms, BACK_DELAY = 30ms;
    constexpr int KEY = 10, FRAMES = 120;
    struct Arrival {
        Instant at;
        std::variant<Message, Bytes, vadro::VideoDatagramReport> what;
    };
    std::deque<Arrival> to_controller_stream, to_controller_datagrams, to_host;
    std::map<std::string, int> order;
    std::vector<int> shown;
    bool lost = false;
    std::optional<Instant> key_at, back_at;

    const auto carry = [&] {
        for (Message& message : stream) to_controller_stream.push_back({now + STREAM_DELAY, std::move(message)});
        for (Bytes& datagram : datagrams)
            to_controller_datagrams.push_back({now + DATAGRAM_DELAY, std::move(datagram)});
        clear();
    };
    const auto show = [&](const Message& message) {
        shown.push_back(order.at(message.video_frame().vp9s().frames(0).data()));
    };
    const auto show_released = [&] {
        auto batch = receiver.take_released();
        lost |= batch.lost;
        for (const Bytes& bytes : batch.frames) show(vadro_common::parse_from_bytes<Message>(bytes).value());
    };
    const auto due = [&](std::deque<Arrival>& road) {
        std::vector<Arrival> arrived;
        for (; !road.empty() && road.front().at <= now; road.pop_front()) arrived.push_back(std::move(road.front()));
        return arrived;
    };

    int sent = 0;
    for (Instant next_frame = now, next_report = now, end = now + FRAME * FRAMES + 1s; now < end; now += 1ms) {
        if (sent < FRAMES && now >= next_frame) {
            const Message message = frame(3000, sent == KEY ? Kind::Key : Kind::Delta);
            order[message.video_frame().vp9s().frames(0).data()] = sent;
            clear();
            sender->send(message, now);
            if (sent == KEY) key_at = now;
            if (key_at && !back_at && !datagrams.empty()) back_at = now;
            carry();
            ++sent;
            next_frame += FRAME;
        }
        if (now >= next_report) {
            to_host.push_back({now + BACK_DELAY, receiver.report(now)});
            next_report += REPORT;
        }
        for (Arrival& arrival : due(to_host)) {
            sender->on_report(std::get<vadro::VideoDatagramReport>(arrival.what), now);
            carry();
        }
        for (Arrival& arrival : due(to_controller_stream)) {
            const Message& message = std::get<Message>(arrival.what);
            if (message.has_misc()) {
                lost |= receiver.sent_before(message.misc().video_datagram_tail());
            } else {
                const Place place = receiver.on_stream_frame(message.video_frame().datagram_index());
                lost |= place == Place::AfterLoss;
                if (place != Place::Stale) show(message);
            }
            show_released();
        }
        for (Arrival& arrival : due(to_controller_datagrams)) {
            auto batch = receiver.on_datagram(std::get<Bytes>(arrival.what));
            lost |= batch.lost;
            for (const Bytes& bytes : batch.frames) show(vadro_common::parse_from_bytes<Message>(bytes).value());
        }
    }
    ASSERT_TRUE(back_at) << "video stayed on the stream";
    EXPECT_LT(*back_at - *key_at, 1s);
    // Each frame once, none before one that it builds on.
    std::vector<int> all(FRAMES);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(shown, all);
    EXPECT_FALSE(lost);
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

/// The shard's header with a payload of the relay's own.
Bytes counterfeit(ByteView datagram) {
    Bytes copy(datagram);
    for (std::size_t at = fec::HEADER_SIZE; at < copy.size(); ++at) copy[at] = static_cast<char>(copy[at] ^ 0x5A);
    return copy;
}

// A relay sees every datagram and may add its own. What the host is told of the loss must be what the honest datagrams
// met: counterfeits neither hide a loss nor make one.
TEST_F(VideoDatagrams, ForgedShardsChangeNeitherWayTheLossThatIsReported) {
    struct Relay {
        const char* does;
        /// What goes on of the `count`th datagram, the `at`th of frame `number`.
        std::function<std::vector<Bytes>(const Bytes&, std::uint64_t count, std::size_t at, fec::FrameNumber number)>
            pass;
        double least, most;
    };
    const auto one_in = [](std::uint64_t count, std::uint64_t every) { return count % every == 0; };
    const Relay relays[] = {
        {"loses one in ten",
         [&](const Bytes& d, auto count, auto, auto) {
             return one_in(count, 10) ? std::vector<Bytes>{} : std::vector{d};
         },
         80, 120},
        {"loses four shards of every tenth frame, more than parity mends",
         [&](const Bytes& d, auto, std::size_t at, auto number) {
             return number % 10 == 5 && at < 4 ? std::vector<Bytes>{} : std::vector{d};
         },
         20, 45},
        {"fills each of the 60% it loses with a counterfeit",
         [&](const Bytes& d, auto count, auto, auto) { return std::vector{count % 5 < 3 ? counterfeit(d) : d}; }, 600,
         1000},
        {"fills each one in ten it loses with a counterfeit, which spoils the frame",
         [&](const Bytes& d, auto count, auto, auto) { return std::vector{one_in(count, 10) ? counterfeit(d) : d}; },
         600, 1000},
        {"fills each parity shard it loses with a counterfeit, which the frame does without",
         [&](const Bytes& d, auto, auto, auto) {
             const auto header = fec::parse_shard(d)->header;
             return std::vector{header.index >= header.data_count ? counterfeit(d) : d};
         },
         150, 250},
        {"follows each shard with a counterfeit",
         [&](const Bytes& d, auto, auto, auto) { return std::vector{d, counterfeit(d)}; }, 0, 5},
        {"adds a shard of a large group of a frame far ahead to each frame",
         [&](const Bytes& d, auto, std::size_t at, auto number) {
             return at == 1 ? std::vector{d, forged(number + 1000, 9, 200, 0, 254)} : std::vector{d};
         },
         0, 5},
    };
    for (const Relay& relay : relays) {
        receiver = VideoReceiver(now);
        start();
        receiver.on_stream_frame(0);
        // A key frame on the stream tells where the sequence stands, even if no frame ever opens.
        ASSERT_EQ(receiver.on_stream_frame(stamp_of_next(Kind::Key)), Place::InOrder);
        sender->on_report(receiver.report(now), now);
        std::uint64_t count = 0, packets = 0, lost = 0;
        for (fec::FrameNumber number = 1; number <= 60; ++number) {
            send(frame(10 * 1080));
            for (std::size_t at = 0; at < datagrams.size(); ++at) {
                for (const Bytes& datagram : relay.pass(datagrams[at], ++count, at, number)) {
                    receiver.on_datagram(datagram);
                }
            }
            if (number % 5 == 4) {
                const auto seen = receiver.report(now += 150ms);
                packets += seen.packets();
                lost += std::uint64_t{seen.loss_permille()} * seen.packets();
            }
        }
        ASSERT_GT(packets, 100) << relay.does;
        const double permille = double(lost) / double(packets);
        EXPECT_GE(permille, relay.least) << relay.does;
        EXPECT_LE(permille, relay.most) << relay.does;
    }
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
