// Privacy mode: one connection works on the host while the people in front of it see nothing and can't interfere.
// The functions may be called from any thread; turning on and off blocks for a few round trips to the desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rt/prelude.h"

namespace kelvoran::desktop::privacy_mode {

/// The key of the only implementation. Peers know it by this name, whatever the host runs on.
inline constexpr std::string_view DEFAULT_PRIVACY_MODE_IMPL = "privacy_mode_impl_macos";
/// The translation key of its description.
inline constexpr std::string_view DEFAULT_PRIVACY_MODE_IMPL_TIP = "privacy_mode_impl_macos_tip";

/// As an owner: nobody. When turning off: whoever owns it.
inline constexpr std::int32_t NO_CONNECTION = 0;

/// Why privacy mode went off, as the local channels report it.
enum class PrivacyModeState : std::uint8_t { OffSucceeded, OffByPeer, OffUnknown };

constexpr bool is_privacy_mode_supported() {
    return !DEFAULT_PRIVACY_MODE_IMPL.empty();
}

std::string get_cur_impl_key();
bool is_current_privacy_mode_impl(std::string_view impl_key);

bool is_in_privacy_mode();
/// The owner, or `NO_CONNECTION`. Never waits, so it may be asked for every frame.
std::int32_t get_privacy_mode_conn_id();

/// Succeeds when the connection owns privacy mode afterwards. There is one implementation, so whichever key a peer
/// or the option "privacy-mode-impl-key" asks for, that is the one used.
Result<void> turn_on_privacy(std::int32_t conn_id);

/// Succeeds also when it wasn't on.
Result<void> turn_off_privacy(std::int32_t conn_id);

}  // namespace kelvoran::desktop::privacy_mode
