// Slows down the guessing of passwords, codes and ids. Nothing here outlives the process, and any thread may use it.
#pragma once

#include <chrono>
#include <cstddef>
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
    /// Addresses and networks on record. Beyond it, the one whose latest failure is the oldest is dropped: guessers
    /// from ever new addresses would otherwise grow the records without end.
    static constexpr std::size_t MAX_RECORDS = 8192;

    std::optional<Throttled> check(const IpAddr& from, WallClock::time_point now) const;
    void record_failure(const IpAddr& from, WallClock::time_point now);
    /// An address that had no failure of its own doesn't clear those of its networks.
    void record_success(const IpAddr& from);
    /// Whether the address itself has a failure on record.
    bool has_record(const IpAddr& from) const;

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
        std::uint64_t updated = 0;  ///< The order of the latest failure among all records.
    };

    struct Records {
        /// By the text of an address or a network.
        std::map<std::string, Record> by_key;
        /// By `updated`, the oldest first.
        std::map<std::uint64_t, std::map<std::string, Record>::iterator> by_age;
        std::uint64_t updates = 0;

        void erase(std::map<std::string, Record>::iterator record);
    };

    rt::Guarded<Records> records_;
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
