// The processes that run on this machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessInfo {
    std::int32_t pid = 0;
    std::uint32_t uid = 0;
    std::filesystem::path executable{};
    std::optional<std::string> first_argument{};
};

/// Those that this process may look into. It blocks for a moment.
std::vector<ProcessInfo> list_processes();

}  // namespace platform
