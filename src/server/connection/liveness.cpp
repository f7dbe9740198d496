#include "server/connection/liveness.h"

#include <algorithm>

#include "rt/text.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server {

std::optional<std::chrono::minutes> IdleLimit::configured() {
    namespace keys = vadro_common::config::keys;
    using vadro_common::config::Config;
    if (!Config::get_bool_option(keys::ALLOW_AUTO_DISCONNECT)) return std::nullopt;
    const auto minutes = rt::parse<std::uint64_t>(Config::get_option(keys::AUTO_DISCONNECT_TIMEOUT)).value_or(0);
    if (minutes == 0) return 10min;
    return std::chrono::minutes(std::min<std::uint64_t>(minutes, UINT32_MAX));
}

}  // namespace kelvoran::server
