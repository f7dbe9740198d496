// One connection to a peer or a server: whole packets in order, sealed once a key is set, whatever lies in between.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rt/timer.h"
#include "vadro_common/net/byte_pipe.h"
#include "vadro_common/net/bytes_codec.h"
#include "vadro_common/net/encrypt.h"
#include "vadro_common/net/packet_transport.h"

namespace google::protobuf {
class Message;
}

namespace vadro_common {

/// A packet, nothing when the stream has ended, or an error.
using Received = Result<std::optional<Bytes>>;

/// A packet on its way out. As a source it gives the result of the send, so that a `select` can go on reading while
/// the peer is slow. It must not outlive its stream. Dropping it doesn't take the packet back.
class [[nodiscard]] PendingSend {
public:
    Attempt<> take();
    void watch(const rt::Waker& waker);

private:
    friend class Stream;
    PendingSend(PacketTransport* transport, rt::Deadline deadline) : transport_(transport), deadline_(deadline) {}

    /// Null for a packet that was too long to send.
    PacketTransport* transport_;
    rt::Deadline deadline_;
};

/// Belongs to one strand at a time, and may be moved to another whenever none of its operations is running. Tasks on
/// that strand may send and receive side by side. Every operation can be abandoned: a receive loses nothing, and a
/// packet whose send was abandoned or timed out still goes out whole, before the next. Destroying it closes it.
class Stream {
public:
    Stream(std::unique_ptr<PacketTransport> transport, SocketAddr local_addr);

    /// Length-prefixed frames on `pipe`.
    static Stream over(std::unique_ptr<BytePipe> pipe, SocketAddr local_addr = {});

    // Sending. The call itself queues the packet, so the argument need not outlive it. The task ends when the
    // transport has taken all that is queued.

    /// Encodes `message`, and seals it if there is a key.
    Task<Result<>> send(const google::protobuf::Message& message);
    /// Seals `packet` if there is a key.
    Task<Result<>> send_raw(ByteView packet);
    /// Never seals: for the empty keep-alive, and for a raw stream.
    Task<Result<>> send_bytes(Bytes bytes);

    /// The same three, for a `select`.
    PendingSend start_send(const google::protobuf::Message& message);
    PendingSend start_send_raw(ByteView packet);
    PendingSend start_send_bytes(Bytes bytes);

    // Receiving. A packet that fails to open is an error in its place; after any other error the stream has ended.

    Task<Received> next();
    /// Gives nothing also when the time runs out. To tell that from the end, put `next` under `rt::timeout`.
    Task<Received> next_timeout(Duration limit);

    /// A stream is a source for `rt::select`.
    std::optional<Received> take();
    void watch(const rt::Waker& waker);

    // Settings. Each applies from the next packet on, even if that has already arrived.

    /// Seals and opens from now on, by the scheme of `transcript.chosen_version`. A failure changes nothing.
    Result<> set_negotiated_key(crypto::Key key, Role role, const KeyExchangeTranscript& transcript);
    /// Whether a key has been agreed.
    bool is_secured() const { return secured_; }

    /// From now on carries plain bytes, without length prefix or sealing. Wipes the key.
    void set_raw();

    /// Sends fail with "deadline has elapsed" after this long. Zero is no limit.
    void set_send_timeout(Duration limit) { send_timeout_ = limit; }

    /// Ends the connection as broken: what has not reached the peer is dropped where the transport can, so that it
    /// never arrives, however late the peer comes back. Nothing but destroying it may follow.
    void abort() { transport_->abort(); }

    /// Refuses inbound packets longer than this, seal included. `NO_PACKET_LIMIT` lifts the limit.
    void set_max_packet_length(std::size_t length) { transport_->set_max_packet_length(length); }

    const SocketAddr& local_addr() const { return local_addr_; }
    TransportKind kind() const { return transport_->kind(); }
    bool is_webrtc() const { return kind() == TransportKind::WebRtc; }

    /// The fingerprint of this end's, or the peer's, DTLS certificate. Only WebRTC has one.
    std::optional<std::string> dtls_fingerprint(bool local) const { return transport_->dtls_fingerprint(local); }

    /// The transport, if it is a `T`, for what only that kind can tell.
    template <class T>
    T* transport_as() const {
        return dynamic_cast<T*>(transport_.get());
    }

private:
    Received open(const Arrival& arrival);

    std::unique_ptr<PacketTransport> transport_;
    SocketAddr local_addr_;
    std::optional<Encrypt> encrypt_;
    Duration send_timeout_{};
    bool secured_ = false;
    bool ended_ = false;
};

}  // namespace vadro_common
