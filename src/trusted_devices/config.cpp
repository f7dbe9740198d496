#include "trusted_devices/config.h"

#include "rt/blocking.h"
#include "trusted_devices/grants.h"
#include "vadro_common/config/format/record_file.h"
#include "vadro_common/config/password_security.h"
#include "vadro_common/config/permanent_password.h"

namespace kelvoran::trusted_devices::config {
namespace {

using vadro_common::config::Config;
using vadro_common::config::Config2;
namespace keys = vadro_common::config::keys;

/// The text of option "2fa" is part of the grants' scope, so a secret that is sealed anew carries the grants along.
Result<void> reseal_second_factor(const GrantsStorage& storage) {
    using vadro_common::password_security::sealer;
    const std::string stored = Config::get_option(keys::TWO_FACTOR);
    const std::optional<std::string> resealed = vadro_common::config::resealed_member(sealer(), stored, "secret", 1);
    if (!resealed) return ok();
    const Snapshot before = Snapshot::take();
    TRY(Config::set_option(keys::TWO_FACTOR, *resealed));
    if (Config::get_option(keys::TWO_FACTOR) != *resealed) return ok();
    return storage.carry_over(before.scope, Snapshot::take().scope);
}

/// A host that has never trusted a device is left without a store.
Result<void> tidy(const GrantsStorage& storage) {
    TRY(reseal_second_factor(storage));
    const auto stores = TRY(Config2::get_trusted_device_stores());
    if (stores.grants.empty() && stores.legacy.empty()) return ok();
    TRY(storage.read_current(Snapshot::take(), rt::unix_millis()));
    return ok();
}

Result<void> revoke_if_any(const GrantsStorage& storage) {
    const Result<bool> has_grants = Config2::has_trusted_devices_v2();
    // A damaged settings file admits nobody, but what could be read of it keeps its grants once it is accepted: a
    // change of the password waits until then, so that it can revoke them.
    if (has_grants) return *has_grants ? storage.revoke_all() : ok();
    return fail(has_grants.error());
}

}  // namespace

bool changes_password(std::string_view password) {
    if (Config::is_disable_change_permanent_password()) return false;
    if (password.empty()) return !Config::get_local_permanent_password_storage_and_salt().storage.empty();
    const std::string salt = Config::get_effective_permanent_password_salt();
    const std::optional<Digest> current = Config::get_permanent_password_h1(salt);
    return !current || !same_digest(*current, vadro_common::config::permanent_password::compute_permanent_password_h1(
                                                  password, salt));
}

Result<bool> update_auth_blocking(bool affects_auth, const std::function<bool()>& operation) {
    const auto storage = GrantsStorage::lock();
    // First, so that no crash in between can leave the old grants beside the new settings.
    if (affects_auth) TRY(revoke_if_any(storage));
    const bool answer = operation();
    LOG_IF_FAILED(tidy(storage));
    return answer;
}

Task<Result<bool>> update_auth(bool affects_auth, std::function<bool()> operation) {
    co_return co_await rt::blocking([&] { return update_auth_blocking(affects_auth, operation); });
}

Result<void> sync_config(Config identity, Config2 settings) {
    const auto storage = GrantsStorage::lock();
    // The settings first: records that could not be kept, such as settings too large for their file, change nothing.
    if (TRY(Config2::set(settings))) LOG_INFO("config2 synced");
    if (Config::set(std::move(identity))) LOG_INFO("config synced");
    TRY(Config2::sync_trusted_devices(settings));
    LOG_IF_FAILED(tidy(storage));
    return ok();
}

void tidy_grants() {
    LOG_IF_FAILED(tidy(GrantsStorage::lock()));
}

}  // namespace kelvoran::trusted_devices::config
