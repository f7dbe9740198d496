#include "vadro_common/net/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

namespace vadro_common {
namespace {

constexpr int BACKLOG = 128;
constexpr auto TRIAL_LIMIT = 1s;

Result<Connected> adopt(PolledFd socket) {
    set_socket_option(socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    const auto local_addr = TRY(local_addr_of(socket.get()));
    return Connected{.pipe = socket_pipe(std::move(socket)), .local_addr = local_addr};
}

Attempt<> connect_outcome(int socket) {
    if (pollfd query{.fd = socket, .events = POLLOUT, .revents = 0}; ::poll(&query, 1, 0) <= 0) return std::nullopt;
    const int error = TRY(socket_option(socket, SOL_SOCKET, SO_ERROR));
    return error == 0 ? ok() : fail(rt::os_error(error));
}

Task<Result<SocketAddr>> first_answering(std::string target) {
    auto parsed = CO_TRY(parse_target(target));
    const auto addresses = CO_TRY(co_await lookup_host(std::move(parsed)));
    for (const auto& address : addresses) {
        if (co_await connect_socket(address)) co_return address;
    }
    co_return fail("Failed to connect to {}", target);
}

}  // namespace

Attempt<Accepted> TcpListener::take() {
    NativeAddr peer;
    const int socket = ::accept4(socket_.get(), peer.data(), &peer.length, SOCK_CLOEXEC);
    const auto outcome = attempted(socket);
    if (!outcome) return std::nullopt;
    TRY(*outcome);
    return Accepted{.stream = TRY(adopt(PolledFd(rt::Fd(socket)))).into_stream(), .peer = peer.get()};
}

Result<rt::Fd> new_socket(const SocketAddr& local) {
    return bound_socket(SOCK_STREAM, local, Reuse::Yes);
}

Result<TcpListener> new_listener(const SocketAddr& local, Reuse reuse) {
    auto socket = TRY(bound_socket(SOCK_STREAM, local, reuse));
    if (::listen(socket.get(), BACKLOG) != 0) return fail(rt::os_error());
    const auto bound = TRY(local_addr_of(socket.get()));
    return TcpListener(PolledFd(std::move(socket)), bound);
}

Result<TcpListener> listen_any(std::uint16_t port) {
    if (auto listener = new_listener({.ip = asio::ip::address_v6::any(), .port = port}, Reuse::Yes)) return listener;
    return new_listener({.ip = asio::ip::address_v4::any(), .port = port}, Reuse::Yes);
}

Task<Result<Connected>> connect_socket(SocketAddr remote, std::optional<SocketAddr> local) {
    auto fd = CO_TRY(new_socket(local.value_or(any_local_for(remote))));
    if (NativeAddr address(remote); ::connect(fd.get(), address.data(), address.length) != 0 && errno != EINPROGRESS) {
        co_return fail(rt::os_error());
    }
    PolledFd socket(std::move(fd));
    CO_TRY(co_await keep_trying([&] { return connect_outcome(socket.get()); },
                                [&](const rt::Waker& waker) { socket.watch_writable(waker); }));
    co_return adopt(std::move(socket));
}

Task<Result<Connected>> connect_any(TargetAddr remote) {
    const auto addresses = CO_TRY(co_await lookup_host(remote));
    Result<Connected> connected = fail("Failed to look up host for {}", to_string(remote));
    for (const auto& address : addresses) {
        connected = co_await connect_socket(address);
        if (connected) break;
    }
    co_return connected;
}

Task<Result<Stream>> connect_direct(TargetAddr remote, std::optional<SocketAddr> local, Duration limit) {
    const auto addresses = CO_TRY(co_await rt::timeout(limit, lookup_host(remote)));
    for (const auto& address : addresses) {
        auto connected = co_await rt::timeout(limit, connect_socket(address, local));
        if (connected) co_return std::move(*connected).into_stream();
        LOG_DEBUG("No connection to {}: {}", address, connected.error());
    }
    co_return fail("Failed to connect to {}", to_string(remote));
}

Task<Result<SocketAddr>> test_target(std::string target) {
    if (auto address = co_await rt::timeout(TRIAL_LIMIT, first_answering(target))) co_return address;
    co_return co_await resolve_target(std::move(target));
}

}  // namespace vadro_common
