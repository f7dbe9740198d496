#include "ipc/socket/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

namespace kelvoran::ipc {
namespace {

constexpr int BACKLOG = 1024;

constexpr std::size_t ADDRESS_ROOM = sizeof(sockaddr_un::sun_path);

/// A new socket on which `attach` (connect or bind) has succeeded.
Result<rt::Fd> attached_socket(std::string path, int (*attach)(int, const sockaddr*, socklen_t)) {
    if (path.empty() || path.contains('\0')) return fail(rt::os_error(EINVAL));
    // A socket's address has room for a short path only, and a path cut short would name some other socket. A long one
    // is reached through a descriptor of its folder, which the file system names briefly.
    rt::Fd folder;
    if (path.size() >= ADDRESS_ROOM) {
        const std::filesystem::path full(path);
        folder = rt::Fd(::open(full.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return fail(rt::os_error());
        path = fmt::format("/proc/self/fd/{}/{}", folder.get(), full.filename().native());
        if (path.size() >= ADDRESS_ROOM) return fail(rt::os_error(ENAMETOOLONG));
    }
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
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
