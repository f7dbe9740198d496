// Changing the host's authentication settings. Grants are bound to those settings, so changes go through here.
#pragma once

#include <functional>

#include "rt/prelude.h"
#include "vadro_common/config/config.h"

namespace kelvoran::trusted_devices::config {

/// Whether storing `password` would change the permanent password. False while changes are disabled.
bool changes_password(std::string_view password);

/// Runs `operation` while no login can use the grants. If it `affects_auth`, the grants are revoked first, and it does
/// not run when that fails. Gives the operation's own answer. Blocks on the settings file.
Result<bool> update_auth_blocking(bool affects_auth, const std::function<bool()>& operation);

/// `update_auth_blocking`, on the blocking pool.
Task<Result<bool>> update_auth(bool affects_auth, std::function<bool()> operation);

/// Takes over both records of another process, grants included. Blocks on the settings file.
Result<void> sync_config(vadro_common::config::Config identity, vadro_common::config::Config2 settings);

/// At the host's start: drops the grants that have expired or whose settings have changed. A failure is logged.
void tidy_grants();

}  // namespace kelvoran::trusted_devices::config
