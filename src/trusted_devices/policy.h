// What makes grants fall: their term, and the options that they are bound to.
#pragma once

#include "rt/prelude.h"
#include "trusted_devices/grants.h"
#include "vadro_common/config/config.h"

namespace kelvoran::trusted_devices::policy {

inline constexpr std::uint32_t DEFAULT_EXPIRATION_DAYS = 30;

/// The end of a term that begins now; nothing when `days` is 0.
std::optional<std::int64_t> expiry(std::uint32_t days, std::int64_t now_ms);

/// Drops expired grants and caps the others at a full term. Whether anything changed.
bool update_expiration(Grants& grants, std::uint32_t days, std::int64_t now_ms);

/// Replaces the user's options, on the blocking pool. The grants are revoked when that changes the second factor or
/// switches trusted devices on or off.
Task<Result<void>> update_options(vadro_common::config::OptionMap options);

}  // namespace kelvoran::trusted_devices::policy
