#include "desktop/keyboard_mode.h"

#include "rt/text.h"
#include "vadro_common/version.h"

namespace kelvoran::desktop {

bool is_keyboard_mode_supported(vadro::KeyboardMode mode, std::int64_t peer_version, std::string_view peer_platform) {
    if (mode == vadro::Legacy) return true;
    if (mode == vadro::Map && rt::equals_ignore_case(peer_platform, "Android")) return false;
    return peer_version >= vadro_common::get_version_number("1.2.0");
}

}  // namespace kelvoran::desktop
