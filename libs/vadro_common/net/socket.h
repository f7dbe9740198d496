// The system's socket calls, as far as TCP and UDP share them.
#pragma once

#include <sys/socket.h>

#include "rt/owner.h"
#include "rt/prelude.h"

namespace vadro_common {

/// Whether other sockets may bind the same address and port. Hole punching needs that.
enum class Reuse { No, Yes };

/// 0.0.0.0:0 or [::]:0, whichever can reach `remote`.
SocketAddr any_local_for(const SocketAddr& remote);

/// A socket address as the system calls take and fill it.
struct NativeAddr {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;

    NativeAddr() = default;
    explicit NativeAddr(const SocketAddr& address);
    NativeAddr(const sockaddr& address, socklen_t size);

    sockaddr* data() { return reinterpret_cast<sockaddr*>(&storage); }
    SocketAddr get() const;
};

/// A non-blocking, close-on-exec socket of `local`'s family, bound to it. `type` is SOCK_STREAM or SOCK_DGRAM. Bound
/// to [::] with a port, it serves IPv4 too.
Result<rt::Fd> bound_socket(int type, const SocketAddr& local, Reuse reuse);

/// For the options that a socket can do without: a failure is ignored.
void set_socket_option(int socket, int level, int name, int value);

Result<int> socket_option(int socket, int level, int name);

Result<SocketAddr> local_addr_of(int socket);

}  // namespace vadro_common
