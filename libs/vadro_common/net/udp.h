// A UDP socket that carries one message in each datagram, directly or through a SOCKS5 proxy's relay.
#pragma once

#include "vadro_common/net/byte_pipe.h"
#include "vadro_common/net/resolve.h"
#include "vadro_common/net/socket.h"

namespace google::protobuf {
class Message;
}

namespace vadro_common {

struct Datagram {
    Bytes bytes;
    /// A name only if a proxy says so.
    TargetAddr from;
};

/// A source for `rt::select`. A direct socket may be shared between threads; a relayed one belongs to one strand at a
/// time, and fails every receive once the proxy has ended the association.
class FramedSocket {
public:
    /// A `receive_buffer_size` of 0 leaves the system's.
    static Result<FramedSocket> bind(const SocketAddr& local, Reuse reuse = Reuse::No, int receive_buffer_size = 0);

    /// Has the SOCKS5 relay at `relay` pass on all datagrams, which it does for as long as `association` is open.
    Result<> relay_through(const SocketAddr& relay, std::unique_ptr<BytePipe> association);

    /// From now on hears `peer` alone.
    Result<> connect(const SocketAddr& peer) const;

    Result<SocketAddr> local_addr() const { return local_addr_of(fd()); }

    /// For socket options.
    int fd() const { return socket_.get(); }

    /// Encodes at once, so `message` need not outlive the call.
    Task<Result<>> send(const google::protobuf::Message& message, TargetAddr to) const;
    Task<Result<>> send_raw(Bytes bytes, TargetAddr to) const;

    /// Sends now or, while the system's buffer is full, not at all.
    Attempt<> try_send(ByteView bytes, const TargetAddr& to) const;

    Task<Result<Datagram>> next() const { return rt::next(*this); }

    Attempt<Datagram> take() const;
    void watch(const rt::Waker& waker) const;
    void watch_writable(const rt::Waker& waker) const { socket_.watch_writable(waker); }

private:
    explicit FramedSocket(PolledFd socket) : socket_(std::move(socket)) {}

    Attempt<> send_datagram(ByteView datagram, const SocketAddr& to) const;
    Result<> check_association() const;

    PolledFd socket_;
    SocketAddr relay_;
    std::unique_ptr<BytePipe> association_;
};

}  // namespace vadro_common
