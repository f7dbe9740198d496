#include "platform/process.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

bool ChildProcess::has_exited() const {
    return ::waitpid(pid, nullptr, WNOHANG) != 0;
}

Result<ChildProcess> spawn_process(const std::filesystem::path& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) return fail(rt::os_error(error));
    return ChildProcess{.pid = pid};
}

std::optional<PeerCredentials> peer_credentials(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
    return PeerCredentials{.uid = peer.uid, .pid = peer.pid > 0 ? std::optional(peer.pid) : std::nullopt};
}

std::optional<std::filesystem::path> executable_of(std::int32_t pid) {
    std::error_code error;
    auto path = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace platform
