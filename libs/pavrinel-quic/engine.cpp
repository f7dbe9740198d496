#include "pavrinel-quic/engine.h"

#include "vadro_common/crypto.h"
#include "vadro_common/net/socket.h"

namespace quic {
namespace {

namespace crypto = vadro_common::crypto;

constexpr Duration IDLE_TIMEOUT = 8s;
constexpr Duration KEEP_ALIVE = 2s;
constexpr Duration INITIAL_RTT = 100ms;
constexpr std::size_t DATAGRAM_SEND_BUFFER = 256 * 1024;
constexpr std::size_t DATAGRAM_RECEIVE_BUFFER = 1'250'000;
constexpr std::size_t STREAM_RECEIVE_WINDOW = 1'250'000;
constexpr std::size_t SEND_WINDOW = 10'000'000;
constexpr std::size_t PEER_STREAMS = 100;
constexpr std::size_t MAX_DATAGRAM_FRAME = 65'535;
constexpr std::size_t MAX_PACKET_SIZE = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
constexpr std::size_t ID_SIZE = 8;

constexpr std::int64_t THE_STREAM = 0;
/// The peer has no use for streams of its own, and is asked to end each at once. Their data is never read, yet out of
/// order it is held up to a stream's window, so a peer that keeps more than this open regardless ends the connection.
constexpr std::size_t MAX_PEER_STREAMS = 4;
constexpr std::size_t MAX_PIECES = 16;

/// At their longest: a packet's flags, connection id, number and authenticator; a frame's type and length.
constexpr std::size_t PACKET_OVERHEAD = 1 + NGTCP2_MAX_CIDLEN + 4 + 16;
constexpr std::size_t DATAGRAM_FRAME_OVERHEAD = 1 + 8;

ngtcp2_duration nanos(Duration duration) {
    return static_cast<ngtcp2_duration>(std::chrono::nanoseconds(duration).count());
}

ngtcp2_tstamp stamp(Instant instant) {
    return nanos(instant.time_since_epoch());
}

ngtcp2_vec to_native(ByteView bytes) {
    return {.base = const_cast<std::uint8_t*>(rt::u8(bytes.data())), .len = bytes.size()};
}

ngtcp2_settings settings(Instant now) {
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = stamp(now);
    settings.initial_rtt = nanos(INITIAL_RTT);
    // A line that loses a packet in a hundred holds a loss-driven window to a fraction of what it carries, and the
    // datagrams that it has no room for wait until they are dropped. BBR goes by the rate and round trip it measures.
    settings.cc_algo = NGTCP2_CC_ALGO_BBR;
    settings.max_tx_udp_payload_size = MAX_PACKET_SIZE;
    settings.handshake_timeout = UINT64_MAX;
    return settings;
}

ngtcp2_transport_params transport_params() {
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.max_idle_timeout = nanos(IDLE_TIMEOUT);
    params.max_datagram_frame_size = MAX_DATAGRAM_FRAME;
    params.initial_max_data = NGTCP2_MAX_VARINT;
    params.initial_max_stream_data_bidi_local = STREAM_RECEIVE_WINDOW;
    params.initial_max_stream_data_bidi_remote = STREAM_RECEIVE_WINDOW;
    params.initial_max_stream_data_uni = STREAM_RECEIVE_WINDOW;
    params.initial_max_streams_bidi = PEER_STREAMS;
    params.initial_max_streams_uni = PEER_STREAMS;
    return params;
}

}  // namespace

struct Engine::Callbacks {
    static Engine& self(void* user_data) { return *static_cast<Engine*>(user_data); }

    static int on_handshake(ngtcp2_conn*, void* user_data) {
        Engine& engine = self(user_data);
        if (!engine.tls_->agreed_on_protocol()) engine.close(Error(fmt::format("the peer does not speak {}", ALPN)));
        return 0;
    }

    static int on_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream, std::uint64_t, const std::uint8_t* data,
                       std::size_t size, void* user_data, void*) {
        if (stream != THE_STREAM) return 0;
        self(user_data).inbound_.append(rt::byte_view(data, size));
        if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) self(user_data).inbound_ended_ = ok();
        return 0;
    }

    static int on_stream_open(ngtcp2_conn* connection, std::int64_t stream, void* user_data) {
        // A relay's end of the stream opens here too.
        if (stream == THE_STREAM) return 0;
        Engine& engine = self(user_data);
        ngtcp2_conn_shutdown_stream(connection, stream, 0);
        if (++engine.peer_streams_ > MAX_PEER_STREAMS)
            engine.close(Error("the peer opened too many streams of its own"));
        return 0;
    }

    static int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t stream, std::uint64_t, void* user_data,
                               void*) {
        if (stream != THE_STREAM) --self(user_data).peer_streams_;
        return 0;
    }

    static int on_acknowledged(ngtcp2_conn*, std::int64_t, std::uint64_t, std::uint64_t size, void* user_data, void*) {
        self(user_data).outbound_.acknowledge(size);
        return 0;
    }

    static int on_reset(ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t code, void* user_data, void*) {
        auto& ended = self(user_data).inbound_ended_;
        if (stream == THE_STREAM && !ended) ended = fail("stream reset by peer: error {}", code);
        return 0;
    }

    static int on_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size, void* user_data) {
        // An empty one says nothing, and would take up memory without counting against the queue's limit.
        if (size > 0) self(user_data).datagrams_in_.push(Bytes(rt::byte_view(data, size)));
        return 0;
    }

    static void random(std::uint8_t* into, std::size_t size, const ngtcp2_rand_ctx*) {
        crypto::fill_random({into, size});
    }

    static int new_id(ngtcp2_conn*, ngtcp2_cid* id, std::uint8_t* reset_token, std::size_t size, void*) {
        id->datalen = size;
        crypto::fill_random({id->data, size});
        crypto::fill_random({reset_token, NGTCP2_STATELESS_RESET_TOKENLEN});
        return 0;
    }

    static constexpr ngtcp2_callbacks TABLE{
        .client_initial = ngtcp2_crypto_client_initial_cb,
        .recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb,
        .handshake_completed = on_handshake,
        .encrypt = ngtcp2_crypto_encrypt_cb,
        .decrypt = ngtcp2_crypto_decrypt_cb,
        .hp_mask = ngtcp2_crypto_hp_mask_cb,
        .recv_stream_data = on_data,
        .acked_stream_data_offset = on_acknowledged,
        .stream_open = on_stream_open,
        .stream_close = on_stream_close,
        .recv_retry = ngtcp2_crypto_recv_retry_cb,
        .rand = random,
        .get_new_connection_id = new_id,
        .update_key = ngtcp2_crypto_update_key_cb,
        .stream_reset = on_reset,
        .delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb,
        .delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb,
        .recv_datagram = on_datagram,
        .get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb,
        .version_negotiation = ngtcp2_crypto_version_negotiation_cb,
    };
};

Engine::Engine(std::unique_ptr<TlsSession> tls)
    : tls_(std::move(tls)),
      reference_{.get_conn = [](auto* reference) { return Callbacks::self(reference->user_data).connection_.get(); },
                 .user_data = this},
      outbound_(SEND_WINDOW),
      datagrams_in_(DATAGRAM_RECEIVE_BUFFER),
      datagrams_out_(DATAGRAM_SEND_BUFFER) {
    gnutls_session_set_ptr(tls_->get(), &reference_);
}

Result<std::unique_ptr<Engine>> Engine::create(std::unique_ptr<TlsSession> tls, const SocketAddr& local,
                                               const SocketAddr& remote, const MakeConnection& make, Instant now) {
    std::unique_ptr<Engine> engine(new Engine(std::move(tls)));
    Setup setup{.own_id = random_id(),
                .callbacks = Callbacks::TABLE,
                .settings = settings(now),
                .params = transport_params(),
                .user_data = engine.get()};
    vadro_common::NativeAddr from(local);
    vadro_common::NativeAddr to(remote);
    ngtcp2_path_storage_init(&setup.path, from.data(), from.length, to.data(), to.length, nullptr);

    ngtcp2_conn* connection = nullptr;
    if (const int status = make(&connection, setup); status != 0) return fail(ngtcp2_strerror(status));
    engine->connection_.reset(connection);
    ngtcp2_conn_set_tls_native_handle(connection, engine->tls_->get());
    ngtcp2_conn_set_keep_alive_timeout(connection, nanos(KEEP_ALIVE));
    return engine;
}

ngtcp2_cid Engine::random_id() {
    ngtcp2_cid id{.datalen = ID_SIZE};
    crypto::fill_random({id.data, id.datalen});
    return id;
}

void Engine::receive(ByteView packet, Instant now) {
    if (end_reason_ || packet.empty()) return;
    ngtcp2_conn* const connection = connection_.get();
    const int status = ngtcp2_conn_read_pkt(connection, ngtcp2_conn_get_path(connection), nullptr,
                                            rt::u8(packet.data()), packet.size(), stamp(now));
    if (status != 0) fail_with(status);
}

bool Engine::transmit(const std::function<void(ByteView)>& send, Instant now) {
    ngtcp2_conn* const connection = connection_.get();
    if (!end_reason_ && next_expiry() <= now) {
        if (const int status = ngtcp2_conn_handle_expiry(connection, stamp(now)); status != 0) fail_with(status);
    }

    std::array<std::uint8_t, MAX_PACKET_SIZE> packet;
    const std::size_t burst = ngtcp2_conn_get_send_quantum(connection);
    std::size_t sent = 0;
    while (sent < burst && (!end_reason_ || farewell_)) {
        const ngtcp2_ssize size = write_packet(packet, stamp(now));
        if (size == 0) break;
        if (size < 0) {
            fail_with(static_cast<int>(size));
        } else {
            send(rt::byte_view(packet.data(), static_cast<std::size_t>(size)));
            sent += static_cast<std::size_t>(size);
        }
    }
    if (!end_reason_) ngtcp2_conn_update_pkt_tx_time(connection, stamp(now));
    return sent >= burst;
}

Instant Engine::next_expiry() const {
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(connection_.get());
    return Instant(std::chrono::nanoseconds(std::min(expiry, stamp(Instant::max()))));
}

void Engine::close(Error reason) {
    if (end_reason_) return;
    end_reason_ = std::move(reason);
    ngtcp2_connection_close_error_set_application_error(&farewell_.emplace(), 0, nullptr, 0);
}

Attempt<> Engine::handshake_outcome() const {
    if (end_reason_) return fail(*end_reason_);
    if (ngtcp2_conn_get_handshake_completed(connection_.get()) == 0) return std::nullopt;
    return ok();
}

Attempt<> Engine::open_stream() {
    if (end_reason_) return fail(*end_reason_);
    std::int64_t id = 0;
    const int status = ngtcp2_conn_open_bidi_stream(connection_.get(), &id, nullptr);
    if (status == NGTCP2_ERR_STREAM_ID_BLOCKED) return std::nullopt;
    if (status != 0) return fail(ngtcp2_strerror(status));
    return id == THE_STREAM ? ok() : fail("the connection already has its stream");
}

Attempt<std::size_t> Engine::read(std::span<char> into) {
    if (const std::size_t count = inbound_.read(into)) {
        if (!end_reason_) ngtcp2_conn_extend_max_stream_offset(connection_.get(), THE_STREAM, count);
        return count;
    }
    if (inbound_ended_) return *inbound_ended_ ? Result<std::size_t>(0) : fail(inbound_ended_->error());
    if (end_reason_) return fail(*end_reason_);
    return std::nullopt;
}

Attempt<std::size_t> Engine::write(std::span<const ByteView> parts) {
    if (end_reason_) return fail(*end_reason_);
    if (outbound_state_ != Outbound::Open) return fail(rt::os_error(EPIPE));
    if (!outbound_.has_room()) return std::nullopt;
    return outbound_.append(parts);
}

void Engine::finish_stream() {
    if (outbound_state_ == Outbound::Open) outbound_state_ = Outbound::Finishing;
}

bool Engine::is_stream_delivered() const {
    return outbound_.empty() && outbound_state_ != Outbound::Finishing;
}

std::optional<std::size_t> Engine::max_datagram_size() const {
    const ngtcp2_transport_params* const peer = ngtcp2_conn_get_remote_transport_params(connection_.get());
    if (peer == nullptr || peer->max_datagram_frame_size == 0) return std::nullopt;
    const std::size_t by_path = ngtcp2_conn_get_path_max_tx_udp_payload_size(connection_.get()) - PACKET_OVERHEAD;
    const std::size_t frame = std::min<std::size_t>(by_path, peer->max_datagram_frame_size);
    return frame - std::min(frame, DATAGRAM_FRAME_OVERHEAD);
}

bool Engine::send_datagram(Bytes datagram) {
    if (end_reason_ || datagram.empty() || datagram.size() > max_datagram_size().value_or(0)) return false;
    datagrams_out_.push(std::move(datagram));
    return true;
}

std::optional<Bytes> Engine::take_datagram() {
    if (datagrams_in_.empty()) return std::nullopt;
    return datagrams_in_.pop();
}

ngtcp2_ssize Engine::write_packet(std::span<std::uint8_t> packet, ngtcp2_tstamp now) {
    ngtcp2_conn* const connection = connection_.get();
    if (const auto farewell = std::exchange(farewell_, std::nullopt)) {
        return ngtcp2_conn_write_connection_close(connection, nullptr, nullptr, packet.data(), packet.size(),
                                                  &*farewell, now);
    }
    // Datagrams go first. The stream tells the receiver which frames to stop waiting for, so it must not overtake.
    if (!datagrams_out_.empty()) return write_datagram(packet, now);
    if (const ngtcp2_ssize size = write_stream(packet, now); size != 0) return size;
    return ngtcp2_conn_write_pkt(connection, nullptr, nullptr, packet.data(), packet.size(), now);
}

ngtcp2_ssize Engine::write_datagram(std::span<std::uint8_t> packet, ngtcp2_tstamp now) {
    // ngtcp2 0.12 probes only for packets that hold a frame which it would resend. If a whole congestion window of bare
    // datagrams is lost, it waits for ever and sends nothing more. Allowing the peer one more stream, which it has no
    // use for, puts such a frame of a few bytes into this packet.
    ngtcp2_conn_extend_max_streams_uni(connection_.get(), 1);

    const ngtcp2_vec datagram = to_native(datagrams_out_.front());
    int accepted = 0;
    const ngtcp2_ssize size =
        ngtcp2_conn_writev_datagram(connection_.get(), nullptr, nullptr, packet.data(), packet.size(), &accepted,
                                    NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &datagram, 1, now);
    if (accepted != 0) datagrams_out_.pop();
    return size;
}

ngtcp2_ssize Engine::write_stream(std::span<std::uint8_t> packet, ngtcp2_tstamp now) {
    std::array<ngtcp2_vec, MAX_PIECES> pieces;
    std::size_t count = 0;
    for (; count < pieces.size() && !outbound_.unsent(count).empty(); ++count) {
        pieces[count] = to_native(outbound_.unsent(count));
    }
    const bool finishing = count == 0 && outbound_state_ == Outbound::Finishing;
    if (outbound_state_ == Outbound::Closed || (count == 0 && !finishing)) return 0;

    ngtcp2_ssize taken = -1;
    const ngtcp2_ssize size =
        ngtcp2_conn_writev_stream(connection_.get(), nullptr, nullptr, packet.data(), packet.size(), &taken,
                                  finishing ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE, THE_STREAM,
                                  pieces.data(), count, now);
    if (taken > 0) outbound_.mark_sent(static_cast<std::size_t>(taken));

    const bool refused = size == NGTCP2_ERR_STREAM_SHUT_WR || size == NGTCP2_ERR_STREAM_NOT_FOUND;
    if (refused || (finishing && taken == 0)) outbound_state_ = Outbound::Closed;
    return refused || size == NGTCP2_ERR_STREAM_DATA_BLOCKED ? 0 : size;
}

void Engine::fail_with(int status) {
    if (end_reason_) return;
    switch (status) {
        case NGTCP2_ERR_DRAINING: end_reason_ = closed_by_peer(); break;
        case NGTCP2_ERR_IDLE_CLOSE: end_reason_ = Error("timed out"); break;
        case NGTCP2_ERR_CRYPTO:
            end_reason_ = Error(tls_->certificate_flaw().value_or("the TLS handshake failed"));
            ngtcp2_connection_close_error_set_transport_error_tls_alert(
                &farewell_.emplace(), ngtcp2_conn_get_tls_alert(connection_.get()), nullptr, 0);
            break;
        default:
            end_reason_ = Error(ngtcp2_strerror(status));
            ngtcp2_connection_close_error_set_transport_error_liberr(&farewell_.emplace(), status, nullptr, 0);
    }
}

Error Engine::closed_by_peer() const {
    ngtcp2_connection_close_error close;
    ngtcp2_conn_get_connection_close_error(connection_.get(), &close);
    return Error(fmt::format("closed by peer: {}", close.error_code));
}

}  // namespace quic
