// A host's QUIC connection against a relay that misbehaves on purpose, both ends in memory and told the time.
#include <malloc.h>

#include "pavrinel-quic/engine.h"
#include "support/support.h"

namespace quic {
namespace {

using support::must;

constexpr char NAME[] = "pavrinel-relay";

/// What the relay's ngtcp2 reports about the packets that it writes, since the last packet.
std::string& relay_qlog() {
    static std::string text;
    return text;
}

std::size_t allocated_bytes() {
    return mallinfo2().uordblks;
}

/// The stream frames that a qlog text names, as pairs of stream id and offset.
std::vector<std::pair<std::int64_t, std::uint64_t>> stream_frames(std::string_view qlog) {
    std::vector<std::pair<std::int64_t, std::uint64_t>> frames;
    const auto number = [](std::string_view frame, std::string_view field) {
        const auto at = frame.find(field);
        return at == std::string_view::npos ? -1 : std::atoll(frame.data() + at + field.size());
    };
    for (auto at = qlog.find(R"("frame_type":"stream")"); at != std::string_view::npos;
         at = qlog.find(R"("frame_type":"stream")", at + 1)) {
        const auto frame = qlog.substr(at, qlog.find('}', at) - at);
        frames.emplace_back(number(frame, R"("stream_id":)"), number(frame, R"("offset":)"));
    }
    return frames;
}

class HostileRelay : public testing::Test {
protected:
    HostileRelay() {
        const std::string key = folder_ / "relay.key";
        const std::string cert = folder_ / "relay.crt";
        support::run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key});
        support::run({"openssl", "req", "-x509", "-key", key, "-out", cert, "-subj", "/CN=test", "-addext",
                      fmt::format("subjectAltName=DNS:{}", NAME)});

        const auto trusting = must(Credentials::create());
        must(
            checked(gnutls_certificate_set_x509_trust_file(trusting->handle.get(), cert.c_str(), GNUTLS_X509_FMT_PEM)));
        auto host_tls = must(TlsSession::create(GNUTLS_CLIENT, trusting));
        must(host_tls->expect_server(NAME));
        const auto make_client = [](ngtcp2_conn** connection, Engine::Setup& setup) {
            const ngtcp2_cid server_id = Engine::random_id();
            return ngtcp2_conn_client_new(connection, &server_id, &setup.own_id, &setup.path.path, NGTCP2_PROTO_VER_V1,
                                          &setup.callbacks, &setup.settings, &setup.params, nullptr, setup.user_data);
        };
        host_ = must(Engine::create(std::move(host_tls), HOST, RELAY, make_client, now_));

        // The relay's first packet is the host's.
        Bytes first;
        host_->transmit([&](ByteView packet) { first.assign(packet); }, now_);
        ngtcp2_pkt_hd header;
        EXPECT_EQ(ngtcp2_accept(&header, rt::u8(first.data()), first.size()), 0);

        const auto showing = must(Credentials::create());
        must(checked(gnutls_certificate_set_x509_key_file(showing->handle.get(), cert.c_str(), key.c_str(),
                                                          GNUTLS_X509_FMT_PEM)));
        const auto make_server = [&](ngtcp2_conn** connection, Engine::Setup& setup) {
            setup.callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
            setup.params.original_dcid = header.dcid;
            setup.settings.qlog.odcid = header.dcid;
            // Loss doesn't slow it down much.
            setup.settings.cc_algo = NGTCP2_CC_ALGO_BBR;
            setup.settings.qlog.write = [](void*, std::uint32_t, const void* data, std::size_t size) {
                relay_qlog().append(static_cast<const char*>(data), size);
            };
            const int status =
                ngtcp2_conn_server_new(connection, &header.scid, &setup.own_id, &setup.path.path, header.version,
                                       &setup.callbacks, &setup.settings, &setup.params, nullptr, setup.user_data);
            relay_ = *connection;
            return status;
        };
        relay_engine_ =
            must(Engine::create(must(TlsSession::create(GNUTLS_SERVER, showing)), RELAY, HOST, make_server, now_));
        relay_engine_->receive(first, now_);
        for (int round = 0; round < 100 && !host_->is_settled(); ++round) exchange();
    }

    /// Every packet that either end has for the other, less those of the relay's that open a stream of its own. Their
    /// resends are held back as well, so the host sees a gap at the start of each such stream that never closes.
    void exchange() {
        host_->transmit([&](ByteView packet) { relay_engine_->receive(packet, now_); }, now_);
        relay_qlog().clear();
        relay_engine_->transmit([&](ByteView packet) { deliver_from_relay(packet); }, now_);
    }

    void deliver_from_relay(ByteView packet) {
        const auto frames = stream_frames(relay_qlog());
        relay_qlog().clear();
        const bool opens_a_stream = std::ranges::any_of(frames, [](auto frame) {
            const auto [stream, offset] = frame;
            return stream != 0 && offset == 0;
        });
        if (!opens_a_stream) host_->receive(packet, now_);
    }

    /// Opens every stream that the host allows, and sends as much as it may on each, gap and all.
    void flood() {
        std::int64_t stream = -1;
        while (ngtcp2_conn_get_streams_uni_left(relay_) > 0 &&
               ngtcp2_conn_open_uni_stream(relay_, &stream, nullptr) == 0) {
            streams_.push_back({stream, 0});
        }
        std::array<std::uint8_t, 1500> packet;
        for (auto& [id, sent] : streams_) {
            while (sent < PER_STREAM) {
                // The first byte goes alone, so that the packet that holds it holds nothing else of this stream.
                const ngtcp2_vec data{.base = const_cast<std::uint8_t*>(FILLER.data()),
                                      .len = sent == 0 ? 1 : std::min(FILLER.size(), PER_STREAM - sent)};
                ngtcp2_ssize taken = -1;
                relay_qlog().clear();
                const auto size =
                    ngtcp2_conn_writev_stream(relay_, nullptr, nullptr, packet.data(), packet.size(), &taken,
                                              NGTCP2_WRITE_STREAM_FLAG_NONE, id, &data, 1, stamp());
                if (size <= 0) break;
                if (taken > 0) sent += static_cast<std::size_t>(taken);
                deliver_from_relay(rt::byte_view(packet.data(), static_cast<std::size_t>(size)));
            }
        }
    }

    ngtcp2_tstamp stamp() const {
        return static_cast<ngtcp2_tstamp>(std::chrono::nanoseconds(now_.time_since_epoch()).count());
    }

    static constexpr std::size_t PER_STREAM = 200'000;
    static constexpr std::array<std::uint8_t, 1200> FILLER{};
    const SocketAddr HOST = *SocketAddr::parse("10.0.0.1:40000");
    const SocketAddr RELAY = *SocketAddr::parse("10.0.0.2:21118");

    support::TempDir folder_;
    Instant now_ = Clock::now();
    std::unique_ptr<Engine> host_;
    std::unique_ptr<Engine> relay_engine_;
    ngtcp2_conn* relay_ = nullptr;
    std::vector<std::pair<std::int64_t, std::size_t>> streams_;
};

TEST_F(HostileRelay, ThatKeepsOpeningStreamsEndsTheConnectionBeforeTheHostHoldsMuch) {
    const auto handshake = host_->handshake_outcome();
    ASSERT_TRUE(handshake && *handshake) << (handshake ? handshake->error().message() : "unsettled");
    const std::size_t before = allocated_bytes();
    std::size_t most = 0;
    // Well past the bound, the test has seen enough.
    for (int round = 0; round < 3000 && !host_->end_reason() && most < (64U << 20); ++round) {
        // Video goes out as datagrams all the while.
        host_->send_datagram(Bytes(1000, 'v'));
        exchange();
        flood();
        now_ += 2ms;
        most = std::max(most, allocated_bytes() - std::min(before, allocated_bytes()));
    }
    EXPECT_LT(most, 8U << 20) << "after " << streams_.size() << " streams";
    ASSERT_TRUE(host_->end_reason());
    EXPECT_EQ(host_->end_reason()->message(), "the peer opened too many streams of its own");
}

}  // namespace
}  // namespace quic
