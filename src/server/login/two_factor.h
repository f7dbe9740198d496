// The second factor: time-based codes (RFC 6238), and the chat bot that may deliver them to the device's owner.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/guarded.h"
#include "rt/prelude.h"
#include "vadro_common/config/config.h"
#include "vadro_common/crypto.h"

namespace kelvoran::server {

/// HMAC-SHA-1 over steps of 30 seconds.
class Totp {
public:
    static Result<Totp> create(Bytes secret, std::uint64_t digits);
    /// From the text of option "2fa", whose secret must be sealed for this machine.
    static Result<Totp> from_record(std::string_view text);

    std::string code_at(std::int64_t unix_seconds) const;
    /// The time steps whose code this is, of those that count now: the present one, and the steps just before and
    /// after it, for clocks that differ and people who type slowly.
    std::vector<std::int64_t> steps_of(std::string_view code, std::int64_t unix_seconds) const;
    /// Tells secrets apart without keeping them.
    vadro_common::crypto::Digest fingerprint() const;

private:
    Totp(Bytes secret, std::size_t digits) : secret_(std::move(secret)), digits_(digits) {}

    Bytes secret_;
    std::size_t digits_;
};

/// A second factor that a login owes.
struct SecondFactor {
    /// Absent when the record is unusable. No code is accepted then: a damaged setting must not open the door.
    std::optional<Totp> totp{};
};

/// Nothing when the text of option "2fa" is empty.
std::optional<SecondFactor> get_2fa(std::string_view record);

/// The codes that have let somebody in. A code can be read over a shoulder or on its way, so it must not let in another
/// device while it is still valid, not even after the host has started again or its clock has been put right: the
/// steps that let somebody in are kept in the settings file, whatever the clock says now, and their codes count in no
/// later process either. Only these steps are refused, so a clock that ran fast locks nobody out. Any thread may use
/// it; it reads and writes the settings file, so it belongs on the blocking pool.
class SpentCodes {
public:
    /// Whether the code is right and has let nobody in yet. If so, it has now.
    bool spend(const Totp& totp, std::string_view code, std::int64_t unix_seconds);

private:
    /// The steps spent before this process first saw the secret.
    static vadro_common::config::SpentSteps spent_before(std::string_view secret);

    /// For each secret seen, by its fingerprint: the steps spent by this process and by those before it.
    rt::Guarded<std::map<std::string, vadro_common::config::SpentSteps, std::less<>>> spent_;
};

SpentCodes& spent_codes();

struct TelegramBot {
    std::string token{};  ///< A secret, and so is any URL made with it.
    std::string chat_id{};

    /// From the text of option "bot", whose token must be sealed for this machine.
    static Result<TelegramBot> from_record(std::string_view text);
};

}  // namespace kelvoran::server
