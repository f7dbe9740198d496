// What a peer may do: the rendezvous server's word where it has given one, else the host's options, and during a
// session the local user's switches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvoran::server {

/// Numbered by their two-bit places in `ControlPermissions`.
enum class Right : std::uint8_t {
    Keyboard,
    RemotePrinter,
    Clipboard,
    File,
    Audio,
    Camera,
    Terminal,
    Tunnel,
    Restart,
    Recording,
    BlockInput,
    RemoteModify,
    PrivacyMode,
};

/// Nothing where the rendezvous server leaves the decision to the host.
std::optional<bool> imposed_state(std::optional<std::uint64_t> control_permissions, Right right);

/// Whether the right would be granted to a connection that began now.
bool permission(Right right, std::optional<std::uint64_t> control_permissions);

/// The rights that the local user can switch while a connection runs.
struct Permissions {
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool restart = false;
    bool recording = false;
    bool block_input = false;
    bool privacy_mode = false;

    static Permissions initial(std::optional<std::uint64_t> control_permissions);
};

struct PermissionSwitch {
    bool Permissions::* field;
    Right right;
    std::string_view name;  ///< As the connection manager calls it.
    int wire_number;        ///< As a `PermissionInfo` does.
};

/// In the order in which a peer is told of them.
extern const std::array<PermissionSwitch, 8> PERMISSION_SWITCHES;

/// Null for an unknown name.
const PermissionSwitch* find_permission_switch(std::string_view name);

}  // namespace kelvoran::server
