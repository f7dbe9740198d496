// Slows down the guessing of passwords, codes and ids. Nothing here outlives the process, and any thread may use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "rt/guarded.h"
#include "rt/prelude.h"
#include "server/login/alarm.h"

namespace kelvoran::server {

/// Failures are counted by the calendar's minutes.
using WallClock = std::chrono::system_clock;

struct Throttled {
    std::string text{};  ///< For the controller.
    AlarmType alarm{};
};

/// Refuses an address that keeps guessing wrong, and an IPv6 network whose addresses take turns.
class LoginThrottle {
public:
    std::optional<Throttled> check(const IpAddr& from, WallClock::time_point now) const;
    void record_failure(const IpAddr& from, WallClock::time_point now);
    /// An address that had no failure of its own doesn't clear those of its networks.
    void record_success(const IpAddr& from);

    /// Drops what is on record for the address and its networks.
    void forget(const IpAddr& from);
    /// The same, but only records whose latest failure is ten minutes old.
    void forget_stale(const IpAddr& from, WallClock::time_point now);

private:
    using Minute = std::chrono::sys_time<std::chrono::minutes>;

    struct Record {
        Minute minute{};
        std::uint32_t in_minute = 0;
        std::uint32_t total = 0;
    };

    /// By the text of an address or a network.
    rt::Guarded<std::map<std::string, Record>> records_;
};

enum class LoginStep { Password, SecondFactor, ControllerId };

LoginThrottle& login_failures(LoginStep step);

/// Locks out logins with an account of the operating system, from any address, for longer after each failure.
class OsLoginLockout {
public:
    std::optional<Throttled> check(WallClock::time_point now) const;
    void record_failure(WallClock::time_point now);

private:
    mutable std::mutex mutex_;
    std::uint32_t failures_ = 0;
    WallClock::time_point last_failure_{};
    WallClock::time_point locked_until_{};
};

OsLoginLockout& os_login_lockout();

}  // namespace kelvoran::server
