#include "ipc/main_channel/named_values.h"

#include <fmt/ranges.h>

#include "common/fingerprint.h"
#include "trusted_devices/config.h"
#include "vadro_common/config/password_security.h"
#include "vadro_common/config/permanent_password.h"

namespace kelvoran::ipc {
namespace {

using vadro_common::config::Config;
using vadro_common::config::permanent_password::depends_on_salt;
namespace password_security = vadro_common::password_security;

std::string yes_or_no(bool flag) {
    return flag ? "Y" : "N";
}

std::string storage_and_salt() {
    const auto [storage, salt] = Config::get_local_permanent_password_storage_and_salt();
    return storage + '\n' + salt;
}

std::optional<std::string> fingerprint() {
    if (!Config::get_key_confirmed()) return std::nullopt;
    return pk_to_fingerprint(Config::get_key_pair().public_key);
}

std::optional<std::string> hide_cm(const HostHooks& hooks) {
    if (!hooks.is_pro() && !vadro_common::config::is_custom_client()) return std::nullopt;
    return password_security::hide_cm() ? "true" : "false";
}

std::string rendezvous_servers() {
    return fmt::to_string(fmt::join(Config::get_rendezvous_servers(), ","));
}

struct Written {
    bool updated = true;
    std::optional<Data> reply{};
};

Written write_id(const std::string& id) {
    if (id.empty()) {
        LOG_WARN("Ignoring empty id write over IPC");
        return {.updated = false};
    }
    Config::set_key_confirmed(false);
    Config::set_id(id);
    return {};
}

Result<> store_salt(const std::string& salt) {
    constexpr std::string_view REFUSED = "The salt cannot change while a hashed permanent password depends on it";
    const auto stored = Config::get_local_permanent_password_storage_and_salt();
    if (salt == stored.salt) return ok();
    // Grants are revoked ahead of a change, so a refusal has to be foreseen.
    if (!stored.salt.empty() && depends_on_salt(stored.storage, password_security::sealer()))
        return fail("{}", REFUSED);
    const bool accepted =
        TRY(trusted_devices::config::update_auth_blocking(true, [&] { return Config::set_salt(salt); }));
    if (!accepted) return fail("{}", REFUSED);
    return ok();
}

Written write_salt(const std::string& salt) {
    const auto stored = store_salt(salt);
    if (!stored) return {.updated = false, .reply = Data::SecurityConfigError{stored.error().message()}};
    return {};
}

bool store_permanent_password(const std::string& password) {
    if (Config::is_disable_change_permanent_password()) {
        LOG_WARN("Changing permanent password is disabled");
        return false;
    }
    const auto stored = trusted_devices::config::update_auth_blocking(
        trusted_devices::config::changes_password(password), [&] { return Config::set_permanent_password(password); });
    if (!stored) LOG_ERROR("Password change rejected: {}", stored.error());
    return stored.value_or(false);
}

Written write(const std::string& name, const std::string& value, const HostHooks& hooks) {
    if (name == "id") return write_id(value);
    if (name == "salt") return write_salt(value);
    if (name == "permanent-password") {
        const bool stored = store_permanent_password(value);
        return {.updated = stored, .reply = Data::Config{.name = name, .value = yes_or_no(stored)}};
    }
    if (name == "unlock-pin") {
        if (!Config::set_unlock_pin(value)) return {.updated = false};
    } else if (name == "voice-call-input") {
        hooks.set_voice_call_input(value);
    } else if (name == "temporary-password") {
        password_security::update_temporary_password();
    } else {
        return {.updated = false};
    }
    return {};
}

}  // namespace

std::optional<std::string> read_named_value(std::string_view name, const HostHooks& hooks) {
    if (name == "id") return Config::get_id();
    if (name == "temporary-password") return password_security::temporary_password();
    if (name == "permanent-password-storage-and-salt") return storage_and_salt();
    if (name == "permanent-password-set") return yes_or_no(Config::has_permanent_password());
    if (name == "permanent-password-is-preset") return yes_or_no(Config::is_using_preset_password());
    if (name == "salt") return Config::get_salt();
    if (name == "unlock-pin") return Config::get_unlock_pin();
    if (name == "fingerprint") return fingerprint();
    if (name == "voice-call-input") return hooks.voice_call_input();
    if (name == "hide_cm") return hide_cm(hooks);
    if (name == "rendezvous_server") return Config::get_rendezvous_server() + ',' + rendezvous_servers();
    if (name == "rendezvous_servers") return rendezvous_servers();
    return std::nullopt;
}

std::optional<Data> write_named_value(const std::string& name, const std::string& value, const HostHooks& hooks) {
    auto written = write(name, value, hooks);
    if (written.updated) LOG_INFO("{} updated", name);
    return std::move(written.reply);
}

}  // namespace kelvoran::ipc
