#include <gmock/gmock.h>

#include "simulation.h"
#include "support/support.h"

namespace korvil {
namespace {

using namespace flag;
using namespace std::string_literals;
using enum KcpConnectionFSM;
using support::error_of;
using support::must;
using testing::ElementsAre;

const Instant START = Instant() + 1h;

Bytes noise(std::size_t size, std::mt19937& random) {
    Bytes bytes(size, '\0');
    std::ranges::generate(bytes, [&] { return static_cast<char>(random()); });
    return bytes;
}

Bytes read_all(KcpConnection& connection) {
    Bytes all;
    std::array<char, 1000> buffer;
    while (const auto size = connection.read(buffer).value_or(0)) all.append(buffer.data(), size);
    return all;
}

/// Bytes on their way from one connection to another.
struct Transfer {
    KcpConnection& from;
    KcpConnection& to;
    Bytes bytes;
    std::size_t written = 0;
    Bytes received{};

    void write() { written += must(from.write(ByteView(bytes).substr(written))); }

    bool advance() {
        write();
        received += read_all(to);
        return received.size() >= bytes.size();
    }
};

Transfer a_to_b(Simulation& net, std::size_t size) {
    return {*net.a.connection, *net.b.connection, noise(size, net.random)};
}

Bytes bytes_of(const KcpPacket& packet) {
    Bytes bytes;
    append_packet(bytes, packet);
    return bytes;
}

std::vector<Bytes> drain(KcpEndpoint& endpoint, Instant now = START) {
    std::vector<Bytes> datagrams;
    for (Bytes datagram; endpoint.output(datagram, now);) datagrams.push_back(datagram);
    return datagrams;
}

TEST(Kcp, SpeaksTheWireFormatAndAnswersAtOnce) {
    const auto header = [](char flags) { return "\x01\x02\x03\x04\5\0\0\0\6\0\0\0"s + flags + '\0'; };
    KcpEndpoint endpoint({}, START);
    endpoint.input(header(0x01) + "early ", START);
    EXPECT_THAT(drain(endpoint), ElementsAre(header(0x03)));
    endpoint.input(header(0x0a), START);
    const auto connection = endpoint.accept(START);
    ASSERT_TRUE(connection);

    // conv, cmd, frg, wnd, ts, sn, una, len
    endpoint.input(header(0x0a) +
                       "\1\2\3\4"
                       "\x51\0"
                       "\x80\0"
                       "\x2a\0\0\0"
                       "\0\0\0\0"
                       "\0\0\0\0"
                       "\2\0\0\0"
                       "hi"s,
                   START);
    must(connection->write("k"));
    EXPECT_THAT(drain(endpoint, START + 7ms), ElementsAre(header(0x0a) +
                                                          "\1\2\3\4"
                                                          "\x52\0"
                                                          "\xff\3"
                                                          "\x2a\0\0\0"
                                                          "\0\0\0\0"
                                                          "\1\0\0\0"
                                                          "\0\0\0\0"s +
                                                          "\1\2\3\4"
                                                          "\x51\0"
                                                          "\xff\3"
                                                          "\x07\0\0\0"
                                                          "\0\0\0\0"
                                                          "\1\0\0\0"
                                                          "\1\0\0\0"
                                                          "k"s));
    EXPECT_EQ(read_all(*connection), "early hi");

    endpoint.input(header(0x20), START);
    endpoint.input(header(0x60), START);
    EXPECT_THAT(drain(endpoint), ElementsAre(header(0x60)));
}

TEST(Kcp, AnswersAProbeWithItsOwnBytesOnEitherSide) {
    Simulation net;
    ASSERT_TRUE(net.open());
    const auto identity = [](const ConnId& id) { return bytes_of({.id = id}).substr(0, 12); };
    const ConnId stranger{.conv = net.a.connection->id().conv + 1000};
    const struct {
        Simulation::Side& side;
        ConnId id;
        char answer_flag;
    } cases[] = {
        {net.a, net.a.connection->id(), 0x60},
        {net.b, net.b.connection->id(), 0x60},
        {net.b, stranger, 0x10},
    };
    for (const auto& [side, id, answer_flag] : cases) {
        drain(side.endpoint, net.now);
        side.endpoint.input(identity(id) + "\x20\x7f" + "xy", net.now);
        EXPECT_THAT(drain(side.endpoint, net.now), ElementsAre(identity(id) + answer_flag + "\x7fxy"));
    }
}

TEST(Kcp, DeliversEveryByteInOrderThroughLossReorderingAndDuplication) {
    const KcpConfig configs[] = {
        {}, {.congestion_control = true}, {.snd_wnd = 8, .rcv_wnd = 4, .nodelay = false}, {.first_sn = 0xffffff00}};
    for (const auto& config : configs) {
        SCOPED_TRACE(&config - configs);
        Simulation net(config);
        net.weather = {.loss = 0.2, .duplication = 0.1, .jitter = 30ms};
        ASSERT_TRUE(net.open());
        auto there = a_to_b(net, 3'000'000);
        Transfer back{*net.b.connection, *net.a.connection, noise(500'000, net.random)};
        ASSERT_TRUE(net.run_until([&] { return there.advance() + back.advance() == 2; }, 30min));
        EXPECT_TRUE(there.received == there.bytes);
        EXPECT_TRUE(back.received == back.bytes);
    }
}

TEST(Kcp, SendsLittleTwiceAndKeepsThePathBusy) {
    constexpr std::size_t SEGMENTS = 4000;
    const struct {
        Weather weather;
        double most_overhead;
    } cases[] = {
        // 10 Mbit/s: the window makes a queue of a second, which must not be taken for loss.
        {{.spacing = 1ms}, 1.01},
        {{.loss = 0.05, .spacing = 1ms}, 1.15},
    };
    for (const auto& [weather, most_overhead] : cases) {
        Simulation net;
        ASSERT_TRUE(net.open());
        net.weather = weather;
        const auto start = net.now;
        auto transfer = a_to_b(net, SEGMENTS * KcpConfig().mss());
        ASSERT_TRUE(net.run_until([&] { return transfer.advance(); }));
        EXPECT_LT(net.a.datagrams_sent, SEGMENTS * most_overhead);
        EXPECT_LT(rt::to_millis(net.now - start), SEGMENTS * (most_overhead + 0.1));
    }
}

TEST(Kcp, MendsALossInOneRoundTripWhenLaterDataShowsIt) {
    const auto origin = START - std::chrono::milliseconds(0xffffffff) + 5ms;  // The timestamps wrap on the way.
    Kcp a(1, {}, origin), b(1, {}, origin);
    const auto pass = [](Kcp& from, Kcp& to, Instant now) {
        int count = 0;
        for (Bytes datagram; from.output(datagram, now); datagram.clear(), ++count) must(to.input(datagram, now));
        return count;
    };
    a.write(Bytes(3 * KcpConfig().mss(), 'x'));
    Bytes lost;
    a.output(lost, START);
    EXPECT_EQ(pass(a, b, START), 2);
    EXPECT_FALSE(b.is_readable());

    pass(b, a, START + 20ms);
    EXPECT_EQ(pass(a, b, START + 20ms), 1);
    EXPECT_TRUE(b.is_readable());
    EXPECT_LT(a.next_wakeup(), START + 20ms + 100ms) << "the time-out has learnt the round trip";
    pass(b, a, START + 40ms);
    EXPECT_EQ(a.next_wakeup(), Instant::max());
}

TEST(Kcp, CongestionControlStartsSlowly) {
    for (const auto [congestion_control, first_burst] : {std::pair(false, 100), std::pair(true, 4)}) {
        Simulation net({.congestion_control = congestion_control});
        ASSERT_TRUE(net.open());
        a_to_b(net, 100 * KcpConfig().mss()).write();
        EXPECT_EQ(drain(net.a.endpoint, net.now).size(), first_burst);
    }
}

TEST(Kcp, ASlowReaderHoldsTheWriterBackAndALostWindowUpdateIsAskedFor) {
    Simulation net;
    ASSERT_TRUE(net.open());
    auto transfer = a_to_b(net, 5'000'000);
    net.run_until([&] { return transfer.write(), false; }, 2min);
    EXPECT_EQ(transfer.written, 3 * 1024 * KcpConfig().mss());
    EXPECT_FALSE(net.a.connection->is_writable());

    transfer.received = read_all(*net.b.connection);
    drain(net.b.endpoint, net.now);
    ASSERT_TRUE(net.run_until([&] { return transfer.advance(); }, 2s));
    EXPECT_TRUE(transfer.received == transfer.bytes);
}

TEST(Kcp, JunkDisturbsNothing) {
    Simulation net;
    ASSERT_TRUE(net.open());
    const auto id = net.a.connection->id();
    const auto data_packet = [&](const Segment& segment, ByteView tail = {}) {
        auto bytes = bytes_of({.id = id, .flag = ACK | DATA});
        append_segment(bytes, segment);
        return bytes += tail;
    };
    const auto evil = data_packet({.conv = id.conv, .data = "evil"});
    const Bytes forged[] = {
        evil.substr(0, evil.size() - 1),
        data_packet({.conv = id.conv, .data = "evil"}, Bytes(24, '\xff')),
        data_packet({.conv = id.conv + 1, .data = "evil"}),
        data_packet({.conv = id.conv, .sn = 1'000'000, .una = 1'000'000, .data = "evil"}),
        data_packet({.conv = id.conv, .cmd = Command::Ack, .sn = 0x80000000, .una = 0x7fffffff}),
    };
    net.weather.loss = 0.1;
    auto transfer = a_to_b(net, 300'000);
    ASSERT_TRUE(net.run_until([&] {
        for (auto* endpoint : {&net.a.endpoint, &net.b.endpoint}) {
            if (endpoint->next_wakeup() <= net.now) continue;
            if (net.random() % 2) continue;
            for (const auto& datagram : forged) endpoint->input(datagram, net.now);
            for (int count = 0; count < 50; ++count) endpoint->input(noise(net.random() % 60, net.random), net.now);
        }
        return transfer.advance();
    }));
    EXPECT_TRUE(transfer.received == transfer.bytes);
    EXPECT_EQ(read_all(*net.a.connection), "");
    EXPECT_FALSE(net.b.endpoint.accept(net.now));
}

TEST(Kcp, AnOrderlyCloseLetsASlowReaderDrain) {
    Simulation net;
    net.weather = {.loss = 0.3};
    ASSERT_TRUE(net.open());
    auto transfer = a_to_b(net, 1'000'000);
    transfer.write();
    net.a.connection->shutdown();
    net.b.connection->shutdown();
    EXPECT_EQ(error_of(net.a.connection->write("more")), "stream closed");

    ASSERT_TRUE(
        net.run_until([&] { return net.a.connection->fsm() == Closed && net.b.connection->fsm() == Closed; }, 50s));
    net.run_for(1min);
    EXPECT_TRUE(read_all(*net.b.connection) == transfer.bytes);
    char byte;
    EXPECT_EQ(error_of(net.b.connection->read({&byte, 1})), "stream closed");
}

TEST(Kcp, AnIdleConnectionOnlyKeepsAliveAndASilentPeerIsReaped) {
    Simulation net;
    ASSERT_TRUE(net.open());
    net.a.datagrams_sent = 0;
    net.run_for(100s);
    EXPECT_NEAR(net.a.datagrams_sent, 100, 2) << "a probe and an answer every two seconds";

    net.weather.loss = 1;
    must(net.a.connection->write("anyone?"));
    ASSERT_TRUE(net.run_until([&] { return net.a.connection->is_readable(); }));
    EXPECT_GT(net.now - net.a.connection->last_packet_at(), 60s);
    EXPECT_LE(net.now - net.a.connection->last_packet_at(), 70s);
    EXPECT_EQ(error_of(net.a.connection->write("more")), "stream closed");
}

TEST(Kcp, RepeatsTheOpenRequestWithBackOff) {
    KcpEndpoint endpoint({}, START);
    endpoint.connect(START);
    std::vector<std::int64_t> times;
    for (auto now = START; now < START + 4s; now = endpoint.next_wakeup()) {
        if (!drain(endpoint, now).empty()) times.push_back(rt::to_millis(now - START));
    }
    EXPECT_THAT(times, ElementsAre(0, 250, 625, 1187, 2031, 3031));
}

TEST(Kcp, RefusesStrangersAndBoundsWhatTheyCanOpen) {
    KcpEndpoint endpoint({}, START);
    const auto answers = [&](std::uint32_t conv, KcpPacketHeaderFlags flags) {
        endpoint.input(bytes_of({.id = {conv}, .flag = flags}), START);
        std::vector<int> replies;
        for (const auto& datagram : drain(endpoint)) replies.push_back(parse_packet(datagram)->flag);
        return replies;
    };
    EXPECT_THAT(answers(0, PING), ElementsAre(RST));
    EXPECT_THAT(answers(0, SYN | DATA), ElementsAre(RST));
    EXPECT_THAT(answers(0, RST), ElementsAre());
    for (std::uint32_t conv = 0; conv <= 64; ++conv) {
        EXPECT_THAT(answers(conv, SYN), ElementsAre(SYN | ACK));
        EXPECT_EQ(answers(conv, ACK | DATA), conv < 64 ? std::vector<int>() : std::vector<int>{RST});
    }
    for (std::uint32_t conv = 100; conv < 1000; ++conv) answers(conv, SYN);
    EXPECT_THAT(answers(1000, SYN), ElementsAre());
}

TEST(Kcp, MovesBetweenStates) {
    const struct {
        KcpConnectionFSM from;
        KcpPacketHeaderFlags received;
        KcpConnectionFSM to;
        KcpPacketHeaderFlags reply;
    } cases[] = {
        {SynReceived, 0x01, SynReceived, 0x03},
        {SynReceived, 0x04, Closed, RST},
        {SynSent, 0x07, Closed, RST},
        {SynSent, 0x0a, SynSent, 0},
        {Established, 0x03, Established, 0x0a},
        {Established, 0x0e, PeerClosed, 0},
        {Established, 0x1e, Closed, 0},
        {PeerClosed, 0x04, PeerClosed, 0},
        {LocalClosed, 0x04, Closed, 0},
        {Closed, 0x04, Closed, RST},
        {Closed, 0x14, Closed, 0},
        {Closed, 0x01, Closed, 0},
    };
    for (const auto& c : cases) {
        const auto [fsm, reply] = on_peer_packet(c.from, c.received);
        EXPECT_EQ(std::pair(fsm, reply), std::pair(c.to, c.reply)) << &c - cases;
    }
}

}  // namespace
}  // namespace korvil
