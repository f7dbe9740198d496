// A QUIC connection on a UDP socket of its own, with one stream and unreliable datagrams. A task of its own drives it.
#pragma once

#include <memory>

#include "vadro_common/net/byte_pipe.h"

namespace quic {

class Engine;

/// A copyable handle that any thread may use. When the last one has gone, and the pipe too, the connection delivers
/// what was written to the stream and closes.
class Connection {
public:
    /// `socket` is connected to the peer.
    Connection(vadro_common::PolledFd socket, std::unique_ptr<Engine> engine);

    /// Waits for the end of the handshake.
    Task<Result<>> established() const;

    /// Opens the stream. That is the client's to do, once.
    Task<Result<>> open_stream() const;
    /// The stream, to be taken once. Destroying the pipe ends it.
    std::unique_ptr<vadro_common::BytePipe> stream_pipe() const;

    /// Nothing if the peer takes no datagrams.
    std::optional<std::size_t> max_datagram_size() const;

    /// Never waits: if too many are queued, the oldest are dropped. False if it is too large, the peer takes no
    /// datagrams, or the connection has ended.
    bool send_datagram(Bytes datagram) const;

    /// As a source, a connection gives the datagrams that arrive. Only the stream tells of its end.
    std::optional<Bytes> take() const;
    void watch(const rt::Waker& waker) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quic
