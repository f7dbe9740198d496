#include "trusted_devices/policy.h"

#include "trusted_devices/config.h"
#include "vadro_common/config/store.h"

namespace kelvoran::trusted_devices::policy {
namespace {

using vadro_common::config::Config;
using vadro_common::config::OptionMap;

bool changes_authentication(const OptionMap& options) {
    using namespace vadro_common::config;
    const Layers& presets = store().presets.general;
    const bool enabled = option2bool(keys::ENABLE_TRUSTED_DEVICES, presets.get(options, keys::ENABLE_TRUSTED_DEVICES));
    return enabled != Config::get_bool_option(keys::ENABLE_TRUSTED_DEVICES) ||
           presets.get(options, keys::TWO_FACTOR) != Config::get_option(keys::TWO_FACTOR);
}

}  // namespace

std::optional<std::int64_t> expiry(std::uint32_t days, std::int64_t now_ms) {
    if (days == 0) return std::nullopt;
    return now_ms + rt::to_millis(std::chrono::days(days));
}

bool update_expiration(Grants& grants, std::uint32_t days, std::int64_t now_ms) {
    const auto has_expired = [now_ms](const Grant& grant) { return grant.expires_at && *grant.expires_at <= now_ms; };
    bool changed = std::erase_if(grants.records, has_expired) > 0;

    const std::optional<std::int64_t> latest = expiry(days, now_ms);
    for (Grant& grant : grants.records) {
        const auto capped = latest && grant.expires_at ? std::min(latest, grant.expires_at) : latest;
        changed |= std::exchange(grant.expires_at, capped) != capped;
    }
    return changed;
}

Task<Result<void>> update_options(OptionMap options) {
    Result<void> stored;
    const auto replace_options = [&] {
        stored = Config::set_options(options);
        return stored.has_value();
    };
    CO_TRY(co_await config::update_auth(changes_authentication(options), replace_options));
    co_return stored;
}

}  // namespace kelvoran::trusted_devices::policy
