// Two real peer connections in one process.
#include "private_network.h"
#include "rt/text.h"
#include "rtc/peer_connection.h"
#include "vadro_common/crypto.h"
#include "vadro_common/net/socket.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/webrtc/signalling.h"
#include "vadro_common/webrtc/webrtc_stream.h"

namespace {

using namespace vadro_common::webrtc;
using rt::block_on;
using support::error_of;
using support::eventually;
using support::must;
using vadro_common::Stream;

void trickle(const WebRTCStream& from, const WebRTCStream& to) {
    auto candidates = from.take_local_candidates();
    while (const auto text = candidates.blocking_recv()) must(to.add_remote_ice_candidate(*text));
}

size_t open_descriptors() {
    return std::ranges::distance(std::filesystem::directory_iterator("/proc/self/fd"));
}

/// The same endpoint, claiming another certificate.
std::string forged(const WebRTCStream& stream) {
    auto description = must(parse_session_description(must(get_remote_offer(stream.local_endpoint()))));
    const std::string other = must(WebRTCStream::create("", 0s, false)).key();
    description.sdp = rt::replace_all(description.sdp, must(stream.get_key_for_peer(true)), other);
    return trickle_endpoint(description);
}

struct Pair {
    explicit Pair(Duration timeout = 60s)
        : offerer(must(WebRTCStream::create("", timeout, false))),
          answerer(must(WebRTCStream::create(offerer.local_endpoint(), timeout, false))) {}

    void signal() const {
        must(offerer.set_remote_endpoint(answerer.local_endpoint()));
        trickle(offerer, answerer);
        trickle(answerer, offerer);
    }

    void connect() const {
        signal();
        must(block_on(offerer.wait_connected(60s)));
        must(block_on(answerer.wait_connected(60s)));
    }

    WebRTCStream offerer;
    WebRTCStream answerer;
    std::optional<Stream> controller = must(offerer.into_stream());
    std::optional<Stream> host = must(answerer.into_stream());
};

class WebRtcStream : public testing::Test {
protected:
    PrivateNetwork network;
};

TEST_F(WebRtcStream, CarriesPacketsOfEverySizeOverALossyPath) {
    Pair pair;
    EXPECT_LE(pair.offerer.local_endpoint().size(), 1024U);
    EXPECT_EQ(pair.offerer.key(), pair.answerer.key());
    EXPECT_EQ(error_of(pair.offerer.get_key_for_peer(false)), "PeerConnection description is not set");
    EXPECT_EQ(pair.offerer.is_relayed(), std::nullopt);

    network.drop("meta l4proto udp numgen inc mod 97 == 5");
    auto sent_early = pair.host->start_send_bytes("before the channel opened");
    pair.connect();
    must(next_of(sent_early));
    EXPECT_EQ(must(next_of(*pair.controller)), "before the channel opened");
    EXPECT_EQ(pair.controller->dtls_fingerprint(false), pair.host->dtls_fingerprint(true));
    EXPECT_EQ(pair.offerer.is_relayed(), false);

    // None of these sends is awaited: one that is abandoned half-way must not spoil the next.
    const size_t sizes[] = {0, 1, 60'000, 10'000'000, 60'001};
    for (const size_t size : sizes) (void)pair.controller->start_send_bytes(pattern(size));
    for (const size_t size : sizes) EXPECT_TRUE(must(next_of(*pair.host)) == pattern(size)) << size;
    EXPECT_GT(WebRTCStream::of(*pair.host)->received_bytes(), 10'000'000U);
    EXPECT_TRUE(network.has_dropped());
}

TEST_F(WebRtcStream, AWrongCertificateIsRefusedByEitherSide) {
    for (const bool forge_offer : {true, false}) {
        const auto offerer = must(WebRTCStream::create("", 0s, false));
        const auto answerer =
            must(WebRTCStream::create(forge_offer ? forged(offerer) : offerer.local_endpoint(), 0s, false));
        must(offerer.set_remote_endpoint(forge_offer ? answerer.local_endpoint() : forged(answerer)));
        trickle(offerer, answerer);
        trickle(answerer, offerer);
        EXPECT_EQ(error_of(block_on(offerer.wait_connected(0s))), "WebRTC connection closed: failed");
        EXPECT_EQ(error_of(block_on(answerer.wait_connected(0s))), "WebRTC connection closed: failed");
    }
}

TEST_F(WebRtcStream, ARepeatedOfferGetsTheSameAnswerButNoSecondStream) {
    const Pair pair;
    const std::string& offer = pair.offerer.local_endpoint();
    const auto repeat = must(WebRTCStream::create(offer, 0s, false));
    EXPECT_TRUE(repeat.is_repeat());
    EXPECT_EQ(repeat.local_endpoint(), pair.answerer.local_endpoint());
    EXPECT_FALSE(repeat.into_stream());

    pair.answerer.close();
    const Stream dialled = must(block_on(vadro_common::connect_tcp(offer, 1s)));
    EXPECT_NE(WebRTCStream::of(dialled)->local_endpoint(), pair.answerer.local_endpoint());
    EXPECT_FALSE(must(WebRTCStream::create(offer, 0s, true)).is_repeat());
}

TEST_F(WebRtcStream, AStrangersOfferCannotAimTheChecksAtThisMachineOrASystemService) {
    struct Listener {
        rt::Fd socket;
        SocketAddr address;

        explicit Listener(std::string_view at)
            : socket(must(vadro_common::bound_socket(SOCK_DGRAM, *SocketAddr::parse(at), vadro_common::Reuse::No))),
              address(must(vadro_common::local_addr_of(socket.get()))) {}

        bool has_heard() const {
            std::array<char, 1500> datagram;
            return ::recv(socket.get(), datagram.data(), datagram.size(), MSG_DONTWAIT) > 0;
        }

        std::string candidate(std::uint32_t priority) const {
            return fmt::format("a=candidate:{0} 1 udp {0} {1} {2} typ host\r\n", priority, address.ip.to_string(),
                               address.port);
        }
    };
    const Listener loopback("127.0.0.1:0");
    const Listener service("10.77.0.1:999");
    const Listener peer("10.77.0.1:0");

    // The forbidden ones come first, so that they would have been checked by the time the peer is.
    const auto offerer = must(WebRTCStream::create("", 0s, false));
    auto offer = must(parse_session_description(must(get_remote_offer(offerer.local_endpoint()))));
    offer.sdp += loopback.candidate(300) + service.candidate(200) + peer.candidate(100);
    const auto json = fmt::format(R"({{"ice_policy":"all","sdp":"{}","type":"offer"}})",
                                  rt::replace_all(rt::replace_all(offer.sdp, "\r", "\\r"), "\n", "\\n"));
    const auto answerer =
        must(WebRTCStream::create(std::string(ENDPOINT_PREFIX) + vadro_common::crypto::base64_encode(json), 0s, false));

    EXPECT_TRUE(eventually([&] { return peer.has_heard(); }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(loopback.has_heard());
    EXPECT_FALSE(service.has_heard());
}

TEST_F(WebRtcStream, DroppingAStreamDeliversItsLastWordsAndLeavesNothingOpen) {
    const auto session = [] {
        Pair pair;
        pair.connect();
        (void)pair.host->start_send_bytes("goodbye");
        pair.host.reset();
        EXPECT_EQ(must(next_of(*pair.controller)), "goodbye");
        EXPECT_EQ(must(next_of(*pair.controller)), std::nullopt);
        EXPECT_EQ(error_of(block_on(pair.controller->send_bytes("x"))), "WebRTC connection closed: closed");

        const auto kept = std::make_shared<int>();
        pair.offerer.close_detached_with(kept);
        pair.answerer.close_detached_with(kept);
        EXPECT_TRUE(eventually([&] { return kept.use_count() == 1; }));
    };
    session();
    const size_t descriptors = open_descriptors();
    for (int round = 0; round < 10; ++round) session();
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors; }));
}

TEST_F(WebRtcStream, APacketOverTheLimitEndsTheConnection) {
    Pair pair;
    pair.connect();
    pair.host->set_max_packet_length(131072);
    (void)pair.controller->start_send_bytes(pattern(131072));
    (void)pair.controller->start_send_bytes(pattern(131073));
    EXPECT_EQ(must(next_of(*pair.host))->size(), 131072U);
    const auto refused = next_of(*pair.host);
    EXPECT_EQ(error_of(refused), "WebRTC reassembled message exceeded maximum frame size");
    // As every transport tells it, so that a host knows to say why it ends the session.
    EXPECT_TRUE(!refused && refused.error().is(std::errc::message_size));
    EXPECT_EQ(must(next_of(*pair.controller)), std::nullopt);
}

TEST_F(WebRtcStream, SendsTimeOutOnAPeerThatIsAbsentOrDoesNotRead) {
    Pair pair(300ms);
    EXPECT_EQ(error_of(block_on(pair.offerer.wait_connected(10ms))), "WebRTC wait_connected timeout");
    EXPECT_EQ(error_of(block_on(pair.controller->send_bytes("x"))), "WebRTC connect timeout");
    pair.connect();
    EXPECT_EQ(error_of(block_on(pair.controller->send_bytes(pattern(8 << 20)))), "WebRTC send timeout");
    EXPECT_EQ(error_of(block_on(pair.controller->send_bytes("x"))), "WebRTC connection closed: closed");
}

/// Takes events until one is `wanted`, and gives the states on the way.
std::vector<rtc::State> states_until(rt::Receiver<rtc::Event>& events, rtc::State wanted) {
    std::vector<rtc::State> states;
    while (states.empty() || states.back() != wanted) {
        const rtc::Event event = next_of(events).value();
        if (const auto* state = std::get_if<rtc::State>(&event)) states.push_back(*state);
    }
    return states;
}

TEST_F(WebRtcStream, SilenceDisconnectsAndThenFailsAPendingWrite) {
    using enum rtc::State;
    auto events = rt::unbounded_channel<rtc::Event>();
    const auto offerer = must(rtc::PeerConnection::offer({.patience = {3s, 8s}}, std::move(events.sender)));
    const auto channel = offerer->open_channel("test");
    block_on(offerer->gathered());
    const auto answerer = must(rtc::PeerConnection::answer({}, offerer->local_description(), {}));
    must(offerer->accept_answer(answerer->local_description()));
    states_until(events.receiver, Connected);

    // An idle peer is not a silent one.
    std::this_thread::sleep_for(4s);
    network.drop("meta l4proto udp");
    EXPECT_THAT(states_until(events.receiver, Disconnected), testing::SizeIs(1));
    network.heal();
    EXPECT_THAT(states_until(events.receiver, Connected), testing::SizeIs(1));

    network.drop("meta l4proto udp");
    for (int message = 0; message < 64; ++message) must(channel->send(pattern(65536)));
    EXPECT_EQ(error_of(block_on(channel->writable())), "the peer does not answer");
    EXPECT_THAT(states_until(events.receiver, Failed), testing::ElementsAre(Disconnected, Failed));
}

}  // namespace
