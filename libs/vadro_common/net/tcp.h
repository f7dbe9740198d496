// TCP without any proxy: listening, accepting and connecting. Every connection has Nagle's algorithm switched off.
#pragma once

#include "vadro_common/net/resolve.h"
#include "vadro_common/net/socket.h"
#include "vadro_common/net/stream.h"

namespace vadro_common {

/// A byte pipe to somewhere, with the local address of the TCP connection at its bottom.
struct Connected {
    std::unique_ptr<BytePipe> pipe;
    SocketAddr local_addr;

    Stream into_stream() && { return Stream::over(std::move(pipe), local_addr); }
};

struct Accepted {
    Stream stream;
    /// As the system reports it: on a dual-stack listener an IPv4 peer appears mapped (see `try_into_v4`).
    SocketAddr peer;
};

/// A source for `rt::select`. Like a stream, it is tied to no strand.
class TcpListener {
public:
    TcpListener(PolledFd socket, SocketAddr local_addr)
        : socket_(std::move(socket)), local_addr_(std::move(local_addr)) {}

    const SocketAddr& local_addr() const { return local_addr_; }

    Task<Result<Accepted>> accept() { return rt::next(*this); }

    Attempt<Accepted> take();
    void watch(const rt::Waker& waker) const { socket_.watch_readable(waker); }

private:
    PolledFd socket_;
    SocketAddr local_addr_;
};

/// A bound socket that shares its port, so that a listener and outgoing connections can all use the same one.
Result<rt::Fd> new_socket(const SocketAddr& local);

Result<TcpListener> new_listener(const SocketAddr& local, Reuse reuse);

/// Listens on `port` of every address, with reuse: IPv6 and IPv4 together or, where there is no IPv6, IPv4 alone.
Result<TcpListener> listen_any(std::uint16_t port);

/// One attempt, with no limit of its own, from a socket made by `new_socket`. It fails with the system's error.
Task<Result<Connected>> connect_socket(SocketAddr remote, std::optional<SocketAddr> local = std::nullopt);

/// Tries each address of `remote` in turn, with no limit of its own. It fails with the error of the last.
Task<Result<Connected>> connect_any(TargetAddr remote);

/// Tries each address of `remote` in turn. `limit` applies to the look-up and to each attempt.
Task<Result<Stream>> connect_direct(TargetAddr remote, std::optional<SocketAddr> local, Duration limit);

/// The address of "host:port" that answers within a second, or else its first.
Task<Result<SocketAddr>> test_target(std::string target);

}  // namespace vadro_common
