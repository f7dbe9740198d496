#include "server/login/throttle.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "server/networks.h"

namespace kelvoran::server {
namespace {

constexpr std::uint32_t MAX_FAILURES = 30;
constexpr std::uint32_t FAILURES_PER_MINUTE = 7;
constexpr auto STALE_AFTER = 10min;

struct PrefixLimit {
    std::size_t bits;
    std::uint32_t max_failures;
};
constexpr PrefixLimit PREFIX_LIMITS[] = {{64, 60}, {56, 80}, {48, 100}};

constexpr std::uint32_t FAILURES_BEFORE_LOCKOUT = 3;
constexpr auto FIRST_LOCKOUT = 15s;
constexpr auto LONGEST_LOCKOUT = 1800s;
constexpr std::uint32_t MAX_LOCKOUT_DOUBLINGS = 7;
constexpr auto LOCKOUT_MEMORY = 2h;

std::string prefix_key(const IpAddr& address, std::size_t bits) {
    return fmt::format("{}/{}", network_of(address, bits).to_string(), bits);
}

std::vector<std::string> failure_keys(const IpAddr& address) {
    std::vector keys{address.to_string()};
    if (address.is_v6()) {
        for (const auto& limit : PREFIX_LIMITS) keys.push_back(prefix_key(address, limit.bits));
    }
    return keys;
}

auto minute_of(WallClock::time_point time) {
    return std::chrono::floor<std::chrono::minutes>(time);
}

}  // namespace

std::optional<Throttled> LoginThrottle::check(const IpAddr& from, WallClock::time_point now) const {
    const auto records = records_.lock();
    const auto record_of = [&](const std::string& key) {
        const auto found = records->by_key.find(key);
        return found == records->by_key.end() ? Record{} : found->second;
    };
    for (const auto& [bits, max_failures] : PREFIX_LIMITS) {
        if (from.is_v6() && record_of(prefix_key(from, bits)).total > max_failures) {
            return Throttled{fmt::format("Too many wrong attempts for IPv6 prefix /{}", bits),
                             AlarmType::TooManyAttemptsFromPrefix};
        }
    }
    const Record own = record_of(from.to_string());
    if (own.total > MAX_FAILURES) return Throttled{"Too many wrong attempts", AlarmType::TooManyAttempts};
    if (own.minute == minute_of(now) && own.in_minute >= FAILURES_PER_MINUTE) {
        return Throttled{"Please try 1 minute later", AlarmType::TooManyAttemptsInOneMinute};
    }
    return std::nullopt;
}

void LoginThrottle::record_failure(const IpAddr& from, WallClock::time_point now) {
    const Minute minute = minute_of(now);
    const auto records = records_.lock();
    for (const auto& key : failure_keys(from)) {
        auto [found, added] = records->by_key.try_emplace(key);
        if (!added) records->by_age.erase(found->second.updated);
        Record& record = found->second;
        record.in_minute = record.minute == minute ? record.in_minute + 1 : 1;
        record.minute = minute;
        ++record.total;
        record.updated = records->updates++;
        records->by_age.emplace(record.updated, found);
    }
    while (records->by_key.size() > MAX_RECORDS) records->erase(records->by_age.begin()->second);
}

void LoginThrottle::record_success(const IpAddr& from) {
    if (has_record(from)) forget(from);
}

bool LoginThrottle::has_record(const IpAddr& from) const {
    return records_.lock()->by_key.contains(from.to_string());
}

void LoginThrottle::forget(const IpAddr& from) {
    const auto records = records_.lock();
    for (const auto& key : failure_keys(from)) {
        if (const auto found = records->by_key.find(key); found != records->by_key.end()) records->erase(found);
    }
}

void LoginThrottle::forget_stale(const IpAddr& from, WallClock::time_point now) {
    const auto records = records_.lock();
    for (const auto& key : failure_keys(from)) {
        const auto found = records->by_key.find(key);
        if (found != records->by_key.end() && minute_of(now) - found->second.minute >= STALE_AFTER) {
            records->erase(found);
        }
    }
}

void LoginThrottle::Records::erase(std::map<std::string, Record>::iterator record) {
    by_age.erase(record->second.updated);
    by_key.erase(record);
}

LoginThrottle& login_failures(LoginStep step) {
    static auto* throttles = new std::array<LoginThrottle, 3>;
    return (*throttles)[std::to_underlying(step)];
}

std::optional<Throttled> OsLoginLockout::check(WallClock::time_point now) const {
    const std::scoped_lock lock(mutex_);
    if (now >= locked_until_) return std::nullopt;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(locked_until_ - now).count();
    return Throttled{fmt::format("Please try again in {} {}.", seconds, seconds == 1 ? "second" : "seconds"),
                     AlarmType::OsLoginLockedOut};
}

void OsLoginLockout::record_failure(WallClock::time_point now) {
    const std::scoped_lock lock(mutex_);
    if (now - last_failure_ >= LOCKOUT_MEMORY) failures_ = 0;
    last_failure_ = now;
    if (++failures_ < FAILURES_BEFORE_LOCKOUT) return;
    const auto doublings = std::min(failures_ - FAILURES_BEFORE_LOCKOUT, MAX_LOCKOUT_DOUBLINGS);
    locked_until_ = now + std::min(FIRST_LOCKOUT * (1 << doublings), LONGEST_LOCKOUT);
}

OsLoginLockout& os_login_lockout() {
    static auto* lockout = new OsLoginLockout;
    return *lockout;
}

}  // namespace kelvoran::server
