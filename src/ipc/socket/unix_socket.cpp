#include "ipc/socket/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

namespace kelvoran::ipc {
namespace {

constexpr int BACKLOG = 1024;

/// A new socket on which `attach` (connect or bind) has succeeded.
Result<rt::Fd> attached_socket(const std::string& path, int (*attach)(int, const sockaddr*, socklen_t)) {
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    // A path cut short would name some other socket.
    if (path.size() >= sizeof address.sun_path) return fail(rt::os_error(ENAMETOOLONG));
    if (path.empty() || path.contains('\0')) return fail(rt::os_error(EINVAL));
    path.copy(address.sun_path, path.size());

    rt::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return fail(rt::os_error());
    if (attach(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(rt::os_error());
    }
    return socket;
}

}  // namespace

Result<rt::Fd> dial_socket(const std::string& path) {
    return attached_socket(path, ::connect);
}

Result<rt::Fd> listen_on_socket(const std::string& path) {
    rt::Fd socket = TRY(attached_socket(path, ::bind));
    if (::listen(socket.get(), BACKLOG) != 0) return fail(rt::os_error());
    return socket;
}

}  // namespace kelvoran::ipc
