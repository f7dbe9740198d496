// Which ways of sending keys a host understands.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/message.h"

namespace kelvoran::desktop {

/// `peer_version` is as `get_version_number` gives it.
bool is_keyboard_mode_supported(vadro::KeyboardMode mode, std::int64_t peer_version, std::string_view peer_platform);

}  // namespace kelvoran::desktop
