// The local channels. Each is named by a postfix, from which `Config::ipc_path` derives its socket.
#pragma once

#include <chrono>
#include <string_view>

namespace kelvoran::ipc {

inline constexpr char MAIN_CHANNEL[] = "";
inline constexpr char CM_CHANNEL[] = "_cm";

// Served by other programs, where they are installed.
inline constexpr char URL_CHANNEL[] = "_url";
inline constexpr char WHITEBOARD_CHANNEL[] = "_whiteboard";
inline constexpr char SERVICE_CHANNEL[] = "_service";

/// The usual limit for dialling a channel, and for each answer.
inline constexpr std::chrono::milliseconds TIMEOUT{1000};

/// A protected channel is open to every user, so its ends check each other instead of relying on file modes.
constexpr bool is_protected(std::string_view postfix) {
    return postfix == SERVICE_CHANNEL || postfix.starts_with("_uinput_");
}

}  // namespace kelvoran::ipc
