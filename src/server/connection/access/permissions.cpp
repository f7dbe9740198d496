#include "server/connection/access/permissions.h"

#include <algorithm>
#include <utility>

#include "base/message.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server {
namespace {

namespace keys = vadro_common::config::keys;
using vadro::PermissionInfo;

/// By `Right`.
constexpr std::array<std::string_view, 13> DECIDING_OPTIONS = {
    keys::ENABLE_KEYBOARD,       keys::ENABLE_REMOTE_PRINTER, keys::ENABLE_CLIPBOARD,
    keys::ENABLE_FILE_TRANSFER,  keys::ENABLE_AUDIO,          keys::ENABLE_CAMERA,
    keys::ENABLE_TERMINAL,       keys::ENABLE_TUNNEL,         keys::ENABLE_REMOTE_RESTART,
    keys::ENABLE_RECORD_SESSION, keys::ENABLE_BLOCK_INPUT,    keys::ALLOW_REMOTE_CONFIG_MODIFICATION,
    keys::ENABLE_PRIVACY_MODE,
};

constexpr std::uint64_t DENIED = 1;
constexpr std::uint64_t ALLOWED = 2;

}  // namespace

const std::array<PermissionSwitch, 8> PERMISSION_SWITCHES = {{
    {&Permissions::keyboard, Right::Keyboard, "keyboard", PermissionInfo::Keyboard},
    {&Permissions::clipboard, Right::Clipboard, "clipboard", PermissionInfo::Clipboard},
    {&Permissions::audio, Right::Audio, "audio", PermissionInfo::Audio},
    {&Permissions::file, Right::File, "file", PermissionInfo::File},
    {&Permissions::restart, Right::Restart, "restart", PermissionInfo::Restart},
    {&Permissions::recording, Right::Recording, "recording", PermissionInfo::Recording},
    {&Permissions::block_input, Right::BlockInput, "block_input", PermissionInfo::BlockInput},
    {&Permissions::privacy_mode, Right::PrivacyMode, "privacy_mode", PermissionInfo::PrivacyMode},
}};

std::optional<bool> imposed_state(std::optional<std::uint64_t> control_permissions, Right right) {
    const std::uint64_t state = (control_permissions.value_or(0) >> (2 * std::to_underlying(right))) & 0b11;
    if (state != DENIED && state != ALLOWED) return std::nullopt;
    return state == ALLOWED;
}

bool permission(Right right, std::optional<std::uint64_t> control_permissions) {
    if (const auto imposed = imposed_state(control_permissions, right)) return *imposed;
    return vadro_common::config::Config::get_bool_option(DECIDING_OPTIONS[std::to_underlying(right)]);
}

Permissions Permissions::initial(std::optional<std::uint64_t> control_permissions) {
    Permissions permissions;
    for (const auto& entry : PERMISSION_SWITCHES)
        permissions.*entry.field = permission(entry.right, control_permissions);
    return permissions;
}

const PermissionSwitch* find_permission_switch(std::string_view name) {
    const auto found = std::ranges::find(PERMISSION_SWITCHES, name, &PermissionSwitch::name);
    return found == PERMISSION_SWITCHES.end() ? nullptr : &*found;
}

}  // namespace kelvoran::server
