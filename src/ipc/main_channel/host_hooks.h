// What the main channel needs of the parts of the host that are built on top of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvoran::ipc {

/// Filled in by the host's start-up; a hook that is left alone describes an idle host. They are called on the
/// runtime's threads and must return promptly, except for `restore_desktop`.
struct HostHooks {
    // Connections.

    /// Milliseconds since the Unix epoch; 0 before the first.
    std::function<std::int64_t()> last_click_time = [] { return 0; };
    std::function<std::int64_t()> last_mouse_move_time = [] { return 0; };
    std::function<bool()> has_no_active_conns = [] { return true; };
    /// Whether the live connections may change the settings; nothing when none of them says.
    std::function<std::optional<bool>()> control_permission_state = [] { return std::nullopt; };

    /// Just before the process ends: releases the keys that peers hold down and turns privacy mode off.
    std::function<void()> restore_desktop = [] {};

    // Rendezvous.

    std::function<void()> restart_rendezvous = [] {};
    /// Forgets that a server said the device must be deployed first.
    std::function<void()> clear_deployment_required = [] {};
    /// Each starts its test in the background.
    std::function<void()> test_nat_type = [] {};
    std::function<void()> test_rendezvous_server = [] {};

    // Audio.

    std::function<void()> restart_audio = [] {};
    std::function<std::optional<std::string>()> voice_call_input = [] { return std::nullopt; };
    /// Replaces any earlier choice of microphone.
    std::function<void(std::string)> set_voice_call_input = [](const std::string&) {};

    // Management.

    /// Whether the management server is a full one.
    std::function<bool()> is_pro = [] { return false; };
};

}  // namespace kelvoran::ipc
