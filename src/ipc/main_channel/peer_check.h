// Who may use a protected channel, whose socket every user can reach.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rt/prelude.h"

namespace kelvoran::ipc {

/// Absent where the system would not say.
struct Peer {
    std::optional<std::uint32_t> uid{};
    std::optional<std::int32_t> pid{};
};

/// Admits this program when root or the console user runs it, and logs every other peer.
bool is_authorized_peer(std::string_view postfix, const Peer& peer, std::optional<std::uint32_t> console_uid);

/// On the service's channel, the application and a "service" beside it count as the same program.
Result<> ensure_peer_executable_matches_current_by_pid_opt(std::string_view postfix, std::optional<std::int32_t> pid);

bool paths_refer_to_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

/// A user or process id for a log line.
std::string describe_id(std::optional<std::int64_t> id);

}  // namespace kelvoran::ipc
