#include "management/control_plane/settings.h"

#include "common/json.h"
#include "platform/paths.h"
#include "rt/file.h"
#include "rt/text.h"
#include "vadro_common/config/format/document.h"
#include "vadro_common/config/local_config.h"

namespace kelvoran::management {
namespace {

using vadro_common::config::LocalConfig;

constexpr PerSetting<std::string_view> USER_OPTIONS{"pavrinel-control-url", "pavrinel-release-key", "pavrinel-tenant"};

std::string trimmed(std::string_view text) {
    return std::string(rt::trim(text));
}

PerSetting<std::optional<std::string>> read_lock_file() {
    const auto path = platform::admin_lock_file();
    const auto text = rt::read_file(path);
    const auto table = text ? vadro_common::config::parse_toml(*text) : std::nullopt;
    if (!table) {
        if (text || !text.error().is(std::errc::no_such_file_or_directory)) LOG_ERROR("Cannot use {}", path.native());
        return {};
    }
    const auto value = [&](const char* key) -> std::optional<std::string> {
        const auto found = table->find(key);
        if (found == table->end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    return {value("url"), value("release_key"), value("tenant")};
}

}  // namespace

ControlSettings ControlSettings::load(ControlValues built_in) {
    return {.installed = read_lock_file(),
            .user = {LocalConfig::get_option(USER_OPTIONS.url), LocalConfig::get_option(USER_OPTIONS.release_key),
                     LocalConfig::get_option(USER_OPTIONS.tenant)},
            .built_in = std::move(built_in)};
}

Result<ControlValues> ControlSettings::check(const ControlValues& typed) {
    ControlValues values{trimmed(typed.url), trimmed(typed.release_key), trimmed(typed.tenant)};
    if (!values.url.empty() && !values.url.starts_with("http://") && !values.url.starts_with("https://")) {
        return fail("the control plane URL must start with http:// or https://");
    }
    if (!values.release_key.empty() && !vadro_common::crypto::public_key_from_base64(values.release_key)) {
        return fail("the release key must be a base64 Ed25519 public key");
    }
    return values;
}

Result<void> ControlSettings::store_user_values() const {
    TRY(LocalConfig::set_option(USER_OPTIONS.url, user.url));
    TRY(LocalConfig::set_option(USER_OPTIONS.release_key, user.release_key));
    return LocalConfig::set_option(USER_OPTIONS.tenant, user.tenant);
}

ControlValues ControlSettings::in_force() const {
    const auto pick = [](const auto& locked, const std::string& chosen, const std::string& fallback) {
        return trimmed(locked.value_or(chosen.empty() ? fallback : chosen));
    };
    ControlValues values{pick(installed.url, user.url, built_in.url),
                         pick(installed.release_key, user.release_key, built_in.release_key),
                         pick(installed.tenant, user.tenant, built_in.tenant)};
    while (values.url.ends_with('/')) values.url.pop_back();
    return values;
}

}  // namespace kelvoran::management
