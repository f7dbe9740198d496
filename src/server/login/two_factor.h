// The second factor: time-based codes (RFC 6238), and the chat bot that may deliver them to the device's owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/guarded.h"
#include "rt/prelude.h"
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
/// device while it is still valid, not even after the host has started again: the last step that let somebody in is
/// kept in the settings file, and no code of that step or an earlier one counts in a later process. Any thread may use
/// it; it reads and writes the settings file, so it belongs on the blocking pool.
class SpentCodes {
public:
    /// Whether the code is right and has let nobody in yet. If so, it has now.
    bool spend(const Totp& totp, std::string_view code, std::int64_t unix_seconds);

private:
    struct Spent {
        vadro_common::crypto::Digest secret;
        std::int64_t step = 0;

        bool operator==(const Spent&) const = default;
    };

    /// The last step that let somebody in before this process first saw the secret; the least step if none did.
    static std::int64_t spent_before(std::vector<Spent>& earlier, const vadro_common::crypto::Digest& secret);

    struct Held {
        std::vector<Spent> spent;
        std::vector<Spent> earlier;  ///< Of the processes before, for each secret seen.
    };
    rt::Guarded<Held> held_;
};

SpentCodes& spent_codes();

struct TelegramBot {
    std::string token{};  ///< A secret, and so is any URL made with it.
    std::string chat_id{};

    /// From the text of option "bot", whose token must be sealed for this machine.
    static Result<TelegramBot> from_record(std::string_view text);
};

}  // namespace kelvoran::server
