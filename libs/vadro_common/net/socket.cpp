#include "vadro_common/net/socket.h"

#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <cstring>

namespace vadro_common {

using Endpoint = asio::ip::udp::endpoint;

SocketAddr any_local_for(const SocketAddr& remote) {
    return remote.is_ipv4() ? SocketAddr{} : SocketAddr{.ip = asio::ip::address_v6::any()};
}

NativeAddr::NativeAddr(const SocketAddr& address) {
    const Endpoint endpoint(address.ip, address.port);
    *this = NativeAddr(*endpoint.data(), static_cast<socklen_t>(endpoint.size()));
}

NativeAddr::NativeAddr(const sockaddr& address, socklen_t size) : length(std::min<socklen_t>(size, sizeof storage)) {
    std::memcpy(&storage, &address, length);
}

SocketAddr NativeAddr::get() const {
    Endpoint endpoint;
    std::memcpy(endpoint.data(), &storage, endpoint.capacity());
    return SocketAddr::of(endpoint);
}

Result<rt::Fd> bound_socket(int type, const SocketAddr& local, Reuse reuse) {
    rt::Fd socket(::socket(local.is_ipv4() ? AF_INET : AF_INET6, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return fail(rt::os_error());
    if (reuse == Reuse::Yes) set_socket_option(socket.get(), SOL_SOCKET, SO_REUSEPORT, 1);
    // For TCP this alone shares nothing: it only frees a port from the closed connections that linger on it.
    if (reuse == Reuse::Yes || type == SOCK_STREAM) set_socket_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    if (local.is_ipv6() && local.ip.is_unspecified() && local.port != 0) {
        set_socket_option(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
    }
    if (NativeAddr address(local); ::bind(socket.get(), address.data(), address.length) != 0) {
        return fail(rt::os_error());
    }
    return socket;
}

void set_socket_option(int socket, int level, int name, int value) {
    ::setsockopt(socket, level, name, &value, sizeof value);
}

Result<int> socket_option(int socket, int level, int name) {
    int value = 0;
    if (socklen_t size = sizeof value; ::getsockopt(socket, level, name, &value, &size) != 0)
        return fail(rt::os_error());
    return value;
}

Result<SocketAddr> local_addr_of(int socket) {
    NativeAddr address;
    if (::getsockname(socket, address.data(), &address.length) != 0) return fail(rt::os_error());
    return address.get();
}

}  // namespace vadro_common
