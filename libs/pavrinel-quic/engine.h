// One end of a QUIC connection that carries a single stream, the client's first, and datagrams beside it. It is ngtcp2
// with the relay's transport parameters; it does no I/O and is told the time.
#pragma once

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <functional>

#include "pavrinel-quic/queues.h"
#include "pavrinel-quic/tls.h"
#include "vadro_common/net/byte_queue.h"
#include "vadro_common/net/polled_fd.h"

namespace quic {

using vadro_common::Attempt;

/// Not thread-safe.
class Engine {
public:
    /// The arguments that ngtcp2 makes a connection from, as far as a client's and a server's are alike.
    struct Setup {
        ngtcp2_path_storage path;
        ngtcp2_cid own_id;
        ngtcp2_callbacks callbacks;
        ngtcp2_settings settings;
        ngtcp2_transport_params params;
        void* user_data;
    };
    /// Gives ngtcp2's status.
    using MakeConnection = std::function<int(ngtcp2_conn** connection, Setup& setup)>;

    static Result<std::unique_ptr<Engine>> create(std::unique_ptr<TlsSession> tls, const SocketAddr& local,
                                                  const SocketAddr& remote, const MakeConnection& make, Instant now);
    static ngtcp2_cid random_id();

    // The network's side.

    void receive(ByteView packet, Instant now);

    /// Hands `send` a burst of packets. True if more may follow at once.
    bool transmit(const std::function<void(ByteView)>& send, Instant now);

    /// When `transmit` is due even if nothing else happens.
    Instant next_expiry() const;

    /// Ends the connection. The next `transmit` tells the peer.
    void close(Error reason);

    Attempt<> handshake_outcome() const;
    /// The handshake is over, for better or worse.
    bool is_settled() const { return handshake_outcome().has_value(); }
    const std::optional<Error>& end_reason() const { return end_reason_; }

    // The stream. `read` and `write` are as for a `BytePipe`.

    /// For the client. Nothing until the peer allows a stream.
    Attempt<> open_stream();
    Attempt<std::size_t> read(std::span<char> into);
    Attempt<std::size_t> write(std::span<const ByteView> parts);
    bool can_open_stream() const { return end_reason_ || ngtcp2_conn_get_streams_bidi_left(connection_.get()) > 0; }
    bool can_read() const { return !inbound_.empty() || inbound_ended_ || end_reason_; }
    bool can_write() const { return outbound_.has_room() || outbound_state_ != Outbound::Open || end_reason_; }

    /// Ends the stream behind what has been written.
    void finish_stream();
    /// Whether the peer has acknowledged all that was written.
    bool is_stream_delivered() const;

    // Datagrams.

    /// Nothing if the peer takes no datagrams.
    std::optional<std::size_t> max_datagram_size() const;
    /// Only queues it. False if it can never be sent.
    bool send_datagram(Bytes datagram);
    std::optional<Bytes> take_datagram();
    bool has_datagram() const { return !datagrams_in_.empty(); }

private:
    struct Callbacks;
    enum class Outbound { Open, Finishing, Closed };

    explicit Engine(std::unique_ptr<TlsSession> tls);

    // Each gives the size of the packet that it wrote, 0 if none can be sent now, or an error of ngtcp2's.
    ngtcp2_ssize write_packet(std::span<std::uint8_t> packet, ngtcp2_tstamp now);
    ngtcp2_ssize write_datagram(std::span<std::uint8_t> packet, ngtcp2_tstamp now);
    ngtcp2_ssize write_stream(std::span<std::uint8_t> packet, ngtcp2_tstamp now);

    void fail_with(int status);
    Error closed_by_peer() const;

    std::unique_ptr<TlsSession> tls_;
    ngtcp2_crypto_conn_ref reference_;
    rt::Handle<ngtcp2_conn, ngtcp2_conn_del> connection_;
    std::optional<Error> end_reason_;
    /// What the peer has yet to be told about the end.
    std::optional<ngtcp2_connection_close_error> farewell_;

    vadro_common::ByteQueue inbound_;
    std::optional<Result<>> inbound_ended_;
    SendBuffer outbound_;
    Outbound outbound_state_ = Outbound::Open;

    DatagramQueue datagrams_in_;
    DatagramQueue datagrams_out_;

    /// Those that the peer opened and has not yet ended.
    std::size_t peer_streams_ = 0;
};

}  // namespace quic
