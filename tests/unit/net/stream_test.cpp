// Streams, listeners and UDP sockets on the loopback interface.
#include <sys/mman.h>

#include "outside.h"
#include "rt/job.h"
#include "vadro_common/rendezvous.h"
#include "vadro_common/wire.h"

namespace vadro_common {
namespace {

/// More than the sockets' buffers hold.
constexpr std::size_t HUGE_PACKET = 24 << 20;

vadro::RendezvousMessage registration(const std::string& id) {
    vadro::RendezvousMessage message;
    message.mutable_register_peer()->set_id(id);
    return message;
}

/// Every `block_on` is a strand of its own, so these tests also hand the streams from one to the next.
class StreamPair : public testing::Test {
protected:
    void seal_both(std::uint32_t version) {
        const Bytes public_key(32, 'k');
        const KeyExchangeTranscript transcript{public_key, public_key, 1, version};
        must(near.set_negotiated_key(key, Role::Initiator, transcript));
        must(far.set_negotiated_key(key, Role::Responder, transcript));
    }

    /// Writes to the socket beneath `near`.
    void inject(ByteView bytes) {
        near.set_raw();
        must(block_on(near.send_bytes(Bytes(bytes))));
    }

    static Bytes framed(ByteView payload) { return must(BytesCodec{}.header(payload.size())) + Bytes(payload); }

    const crypto::Key key = crypto::random<crypto::Key>();
    TcpListener listener = loopback_listener();
    Stream near = must(block_on(connect_direct(listener.local_addr(), std::nullopt, PATIENCE)));
    Stream far = must(block_on(listener.accept())).stream;
};

TEST_F(StreamPair, CarriesSealedPacketsBothWaysUntilTheEnd) {
    for (const std::uint32_t version : {0, 1}) {
        seal_both(version);
        must(block_on(near.send(registration("123"))));
        must(block_on(near.send_bytes({})));
        must(block_on(near.send_raw("after the keep-alive")));
        must(block_on(far.send_raw("")));
        EXPECT_EQ(next_of(far), write_to_bytes(registration("123")));
        EXPECT_EQ(next_of(far), "");
        EXPECT_EQ(next_of(far), "after the keep-alive");
        EXPECT_EQ(next_of(near), "");
    }
    std::ignore = Stream(std::move(near));
    EXPECT_EQ(next_of(far), "(end)");
    EXPECT_EQ(next_of(far), "(end)");
    EXPECT_TRUE(support::eventually([&] { return !block_on(far.send_raw("anyone?")); }));
}

TEST_F(StreamPair, ATamperedPacketFailsAndTheNextOpens) {
    seal_both(0);
    Encrypt sealer(key);
    auto tampered = sealer.enc("first");
    tampered.back() ^= 1;
    inject(framed(tampered) + framed(sealer.enc("second")) + framed("short"));
    EXPECT_EQ(next_of(far), "(decryption error)");
    EXPECT_EQ(next_of(far), "second");
    EXPECT_EQ(next_of(far), "(decryption error)");
}

TEST_F(StreamPair, AFrameArrivingByteByByteSurvivesAbandonedReceives) {
    seal_both(0);
    const Bytes packet(60, 'p');
    const auto frame = framed(Encrypt(key).enc(packet));
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        inject(frame.substr(i, 1));
        EXPECT_EQ(must(block_on(far.next_timeout(1ms))), std::nullopt);
        EXPECT_EQ(error_of(block_on(rt::timeout(1ms, far.next()))), "deadline has elapsed");
    }
    inject(frame.substr(frame.size() - 1));
    EXPECT_EQ(next_of(far), packet);
}

TEST_F(StreamPair, KeyLimitAndRawModeApplyToBytesThatHaveAlreadyArrived) {
    inject(framed("clear") + framed(Encrypt(key).enc(Bytes(100, 's'))) + "plain bytes");
    far.set_max_packet_length(5);
    EXPECT_EQ(next_of(far), "clear");
    far.set_max_packet_length(NO_PACKET_LIMIT);
    must(far.set_negotiated_key(key, Role::Responder, {}));
    EXPECT_TRUE(far.is_secured());
    EXPECT_EQ(next_of(far), Bytes(100, 's'));
    far.set_raw();
    EXPECT_FALSE(far.is_secured());
    EXPECT_EQ(next_of(far), "plain bytes");
}

TEST_F(StreamPair, AFrameBeyondTheLimitEndsTheStream) {
    far.set_max_packet_length(10);
    inject(must(BytesCodec{}.header(11)));
    expect_too_long(far, "Too big packet");
    EXPECT_EQ(next_of(far), "(end)");
}

TEST_F(StreamPair, TheEndInsideAFrameIsAnError) {
    inject(framed("cut short").substr(0, 4));
    std::ignore = Stream(std::move(near));
    EXPECT_EQ(next_of(far), "(bytes remaining on stream)");
}

TEST_F(StreamPair, RefusalsLeaveTheSealingInStep) {
    seal_both(1);
    EXPECT_EQ(error_of(near.set_negotiated_key({}, Role::Initiator, {.chosen_version = 2})),
              "unsupported key exchange version 2");
    EXPECT_EQ(error_of(near.set_negotiated_key({}, Role::Initiator, {.chosen_version = 1})),
              "key exchange transcript has a public key of the wrong length");

    // It would fit a frame but for its seal. The pages can't be read, so it had better be refused unseen.
    const std::size_t length = MAX_FRAME_LENGTH - crypto::MAC_SIZE + 1;
    void* const pages = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_EQ(error_of(block_on(near.send_raw(rt::byte_view(pages, length)))), "Overflow");
    munmap(pages, length);

    must(block_on(near.send_raw("still in step")));
    EXPECT_EQ(next_of(far), "still in step");
}

TEST_F(StreamPair, ATimedOutPacketStillGoesOutWholeAndFirst) {
    seal_both(1);
    const Bytes huge(HUGE_PACKET, 'h');
    near.set_send_timeout(MOMENT);
    EXPECT_EQ(error_of(block_on(near.send_raw(huge))), "deadline has elapsed");

    near.set_send_timeout(0s);
    rt::Job<Result<>> sending(near.send_raw("later"));
    EXPECT_TRUE(next_of(far) == huge);
    EXPECT_EQ(next_of(far), "later");
    must(block_on(rt::next(sending)));
}

// A peer that comes back to an aborted stream finds it broken, not ended in good order after all that was sent.
TEST_F(StreamPair, AnAbortedStreamIsResetInsteadOfDeliveringTheRest) {
    const Bytes huge(HUGE_PACKET, 'h');
    near.set_send_timeout(MOMENT);
    EXPECT_EQ(error_of(block_on(near.send_raw(huge))), "deadline has elapsed");
    near.abort();
    std::ignore = Stream(std::move(near));
    EXPECT_THAT(next_of(far), HasSubstr("reset by peer"));
}

TEST_F(StreamPair, EndsThatReadWhileTheySendNeverBlockEachOther) {
    seal_both(1);
    const Bytes huge(HUGE_PACKET, 'h');
    const auto exchange = [&](Stream& stream) -> Task<Result<>> {
        auto sending = stream.start_send_raw(huge);
        bool sent = false;
        bool received = false;
        while (!sent || !received) {
            co_await rt::select(rt::on(sending, [&](Result<> result) { sent = result.has_value(); }).when(!sent),
                                rt::on(stream, [&](Received packet) { received = must(std::move(packet)) == huge; }));
        }
        co_return ok();
    };
    rt::Job<Result<>> other(exchange(far));
    must(block_on(rt::timeout(PATIENCE, exchange(near))));
    must(block_on(rt::next(other)));
}

/// Stands in for a data channel: what it is sent comes back.
class Mirror final : public PacketTransport {
public:
    TransportKind kind() const override { return TransportKind::WebRtc; }
    Attempt<Arrival> receive() override { return Arrival{.bytes = last}; }
    void watch_receive(const rt::Waker&) override {}
    void queue(Bytes packet) override { last = std::move(packet); }
    Attempt<> flush() override { return ok(); }
    void watch_flush(const rt::Waker&) override {}
    void set_max_packet_length(std::size_t) override {}

    Bytes last;
};

TEST(WebRtcStream, IsMarkedSecuredButNotSealed) {
    Stream stream(std::make_unique<Mirror>(), {});
    EXPECT_EQ(error_of(stream.set_negotiated_key({}, Role::Initiator, {.chosen_version = 1})),
              "key exchange version 1 does not apply to WebRTC");
    EXPECT_FALSE(stream.is_secured());
    must(stream.set_negotiated_key({}, Role::Initiator, {}));
    EXPECT_TRUE(stream.is_secured());
    must(block_on(stream.send_raw("as it is")));
    EXPECT_EQ(stream.transport_as<Mirror>()->last, "as it is");
}

using Sockets = Outside;

TEST_F(Sockets, APunchedPortBothDialsAndListens) {
    auto server = loopback_listener();
    const auto first = must(block_on(connect_tcp(fmt::format("localhost:{}", server.local_addr().port), PATIENCE)));
    const auto port = first.local_addr();
    EXPECT_EQ(must(block_on(server.accept())).peer, port);

    auto peer = loopback_listener();
    const auto second = must(block_on(connect_tcp_local(peer.local_addr(), port, PATIENCE)));
    EXPECT_EQ(must(block_on(peer.accept())).peer, port);

    auto listener = must(new_listener(port, Reuse::Yes));
    const auto incoming = must(block_on(connect_tcp(port.to_string(), PATIENCE)));
    EXPECT_EQ(must(block_on(listener.accept())).peer, incoming.local_addr());

    EXPECT_FALSE(new_listener(server.local_addr(), Reuse::No)) << "without reuse a port has one listener";
}

TEST_F(Sockets, AClosedPortFailsTheDialButNotTheTrial) {
    const auto reserved = must(new_socket(*SocketAddr::parse("127.0.0.1:0")));
    const auto closed = must(local_addr_of(reserved.get()));
    EXPECT_EQ(error_of(block_on(connect_tcp(closed.to_string(), PATIENCE))),
              "Failed to connect to " + closed.to_string());
    EXPECT_EQ(must(block_on(test_target(closed.to_string()))), closed);
    EXPECT_EQ(error_of(block_on(connect_tcp("no port", PATIENCE))), "invalid socket address");
}

TEST_F(Sockets, ListeningOnEveryAddressServesIpv4) {
    auto listener = must(listen_any(0));
    const auto client = must(block_on(connect_tcp(fmt::format("127.0.0.1:{}", listener.local_addr().port), PATIENCE)));
    EXPECT_EQ(try_into_v4(must(block_on(listener.accept())).peer), client.local_addr());
}

/// Expects a message to reach `server` by `route`, and the answer to come back.
void expect_round_trip(const UdpRoute& route, const FramedSocket& server) {
    must(block_on(route.socket.send(registration("1"), route.server)));
    const auto request = must(block_on(rt::timeout(PATIENCE, server.next())));
    EXPECT_EQ(request.bytes, write_to_bytes(registration("1")));
    must(block_on(server.send_raw("answer", request.from)));
    EXPECT_EQ(must(block_on(rt::timeout(PATIENCE, route.socket.next()))).bytes, "answer");
}

TEST_F(Sockets, DatagramsTravelDirectlyOrThroughDante) {
    const auto server = must(FramedSocket::bind(*SocketAddr::parse("127.0.0.1:0")));
    const auto address = must(server.local_addr());
    expect_round_trip(must(block_on(new_udp_for(address.to_string(), PATIENCE))), server);
    expect_round_trip(must(block_on(rebind_udp_for(address.to_string()))).value(), server);

    Config::set_socks(config::Socks5Server{.proxy = start_dante().to_string()});
    expect_round_trip(must(block_on(new_udp_for(address.to_string(), PATIENCE))), server);
    const auto by_name = must(block_on(new_udp_for(fmt::format("localhost:{}", address.port), PATIENCE)));
    EXPECT_EQ(by_name.server, TargetAddr(NamedAddr{"localhost", address.port}));
    expect_round_trip(by_name, server);
    EXPECT_FALSE(must(block_on(rebind_udp_for(address.to_string()))));
}

}  // namespace
}  // namespace vadro_common
