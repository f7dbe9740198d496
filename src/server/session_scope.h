// What a controller logs in for, and what names its session across reconnections.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvoran::server {

/// The numbers appear in audit records.
enum class SessionScope : std::uint8_t { Remote = 0, FileTransfer = 1, PortForward = 2, ViewCamera = 3, Terminal = 4 };

constexpr std::string_view name_of(SessionScope scope) {
    constexpr std::string_view NAMES[] = {"remote", "file_transfer", "port_forward", "view_camera", "terminal"};
    return NAMES[static_cast<std::size_t>(scope)];
}

constexpr bool shows_video(SessionScope scope) {
    return scope == SessionScope::Remote || scope == SessionScope::ViewCamera;
}

struct SessionKey {
    std::string peer_id{};
    std::string name{};
    std::uint64_t session_id = 0;

    auto operator<=>(const SessionKey&) const = default;
};

}  // namespace kelvoran::server
