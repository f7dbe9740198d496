// The events at a login, or after it, that the management server is warned of.
#pragma once

#include <cstdint>

namespace kelvoran::server {

/// The numbers appear in audit records.
enum class AlarmType : std::uint8_t {
    IpBlocked = 0,
    TooManyAttempts = 1,
    TooManyAttemptsInOneMinute = 2,
    TooManyAttemptsFromPrefix = 6,
    OsLoginLockedOut = 7,
    ScopeViolation = 9,
    IdBlocked = 10,
};

}  // namespace kelvoran::server
