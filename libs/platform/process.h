// Other processes on this machine: starting one, and telling who is behind a local socket.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rt/prelude.h"

namespace platform {

/// Dropping it neither waits for the process nor stops it.
struct ChildProcess {
    std::int32_t pid = 0;

    /// Never waits. Once it has said yes, the system has forgotten the process.
    bool has_exited() const;
};

/// The child shares this process's standard streams, environment and working folder.
Result<ChildProcess> spawn_process(const std::filesystem::path& program, std::vector<std::string> arguments);

struct PeerCredentials {
    std::uint32_t uid = 0;              ///< The effective one.
    std::optional<std::int32_t> pid{};  ///< Absent when the peer is hidden from this process.
};

/// Of the other end of a connected Unix socket.
std::optional<PeerCredentials> peer_credentials(int socket);

/// The program that a process runs.
std::optional<std::filesystem::path> executable_of(std::int32_t pid);

}  // namespace platform
