#include "server/login/two_factor.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "common/json.h"
#include "rt/text.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/password_security.h"
#include "vadro_common/crypto.h"

namespace kelvoran::server {
namespace {

namespace crypto = vadro_common::crypto;
using vadro_common::config::Config2;
using vadro_common::config::SpentSteps;

constexpr std::int64_t STEP_SECONDS = 30;
constexpr std::size_t MIN_SECRET_SIZE = 16;

struct Field {
    const char* name;
    bool (*has_right_type)(const Json&);
};

bool is_text(const Json& value) {
    return value.is_string();
}

bool is_unsigned(const Json& value) {
    return value.is_number_unsigned();
}

bool is_integer(const Json& value) {
    return value.is_number_integer();
}

bool is_byte_list(const Json& value) {
    return value.is_array() &&
           std::ranges::all_of(value, [](const Json& item) { return is_unsigned(item) && item <= 255; });
}

/// The values of a record that is written as an object, or as an array in the order of `fields`. The errors quote
/// nothing of the text, which may hold a secret in the clear.
template <std::size_t N>
Result<std::array<Json, N>> read_record(std::string_view text, std::string_view type, const Field (&fields)[N]) {
    const Json record = parse_json(text).value_or(Json());
    const bool is_list = record.is_array() && record.size() == N;
    if (!is_list && !record.is_object()) return fail("expected struct {}", type);
    std::array<Json, N> values;
    for (std::size_t index = 0; index < N; ++index) {
        const Field& field = fields[index];
        values[index] = is_list ? record[index] : record.value(field.name, Json());
        if (!field.has_right_type(values[index])) return fail("missing or invalid `{}` in struct {}", field.name, type);
    }
    return values;
}

Result<Bytes> unseal(const Json& byte_list, std::string_view what) {
    const auto sealed = byte_list.get<std::vector<std::uint8_t>>();
    auto opened = vadro_common::password_security::sealer().decrypt_vec_or_original(rt::byte_view(sealed));
    if (!opened.decrypted) return fail("decrypt_vec_or_original {} failed", what);
    return std::move(opened.value);
}

}  // namespace

Result<Totp> Totp::create(Bytes secret, std::uint64_t digits) {
    if (digits < 6 || digits > 8) return fail("a code has 6 to 8 digits, not {}", digits);
    if (secret.size() < MIN_SECRET_SIZE) return fail("the secret is shorter than {} bytes", MIN_SECRET_SIZE);
    return Totp(std::move(secret), digits);
}

Result<Totp> Totp::from_record(std::string_view text) {
    const auto [name, secret, digits, created_at] = TRY(read_record(
        text, "TOTPInfo",
        {{"name", is_text}, {"secret", is_byte_list}, {"digits", is_unsigned}, {"created_at", is_integer}}));
    Bytes key = TRY(unseal(secret, "2fa secret"));
    if (name.get_ref<const std::string&>().contains(':')) return fail("the account name contains a colon");
    return create(std::move(key), digits.get<std::uint64_t>());
}

std::string Totp::code_at(std::int64_t unix_seconds) const {
    Bytes counter;
    rt::append_be(counter, unix_seconds / STEP_SECONDS);
    std::array<std::uint8_t, 20> mac{};
    if (!HMAC(EVP_sha1(), secret_.data(), static_cast<int>(secret_.size()), rt::u8(counter.data()), counter.size(),
              mac.data(), nullptr)) {
        return {};
    }
    const auto number = rt::load_be<std::uint32_t>(&mac[mac.back() & 0x0F]) & 0x7FFF'FFFF;
    const auto decimal = fmt::format("{:010}", number);
    return decimal.substr(decimal.size() - digits_);
}

std::vector<std::int64_t> Totp::steps_of(std::string_view code, std::int64_t unix_seconds) const {
    std::vector<std::int64_t> steps;
    if (code.size() != digits_) return steps;
    for (const std::int64_t skew : {-STEP_SECONDS, std::int64_t{0}, STEP_SECONDS}) {
        if (vadro_common::crypto::constant_time_equal(code, code_at(unix_seconds + skew))) {
            steps.push_back((unix_seconds + skew) / STEP_SECONDS);
        }
    }
    return steps;
}

vadro_common::crypto::Digest Totp::fingerprint() const {
    return vadro_common::crypto::sha256(secret_);
}

bool SpentCodes::spend(const Totp& totp, std::string_view code, std::int64_t unix_seconds) {
    const auto steps = totp.steps_of(code, unix_seconds);
    if (steps.empty()) return false;
    const std::string secret = rt::to_hex(crypto::view(totp.fingerprint()));
    const auto spent = spent_.lock();
    auto known = spent->find(secret);
    if (known == spent->end()) known = spent->emplace(secret, spent_before(secret)).first;
    const auto fresh = std::ranges::find_if(steps, [&](std::int64_t step) { return !known->second.contains(step); });
    if (fresh == steps.end()) return false;

    known->second.add(*fresh);
    const auto noted = Config2::note_spent_2fa_step(secret, *fresh, unix_seconds / STEP_SECONDS - 1);
    if (!noted)
        LOG_ERROR("A spent 2FA code could not be noted, so it will count again after a restart: {}", noted.error());
    return true;
}

SpentSteps SpentCodes::spent_before(std::string_view secret) {
    auto stored = Config2::get_spent_2fa_steps(secret);
    // A file that cannot be read can't tell. The codes of this process are still refused a second time.
    if (!stored) LOG_WARN("The spent 2FA codes could not be read: {}", stored.error());
    return std::move(stored).value_or(SpentSteps{});
}

SpentCodes& spent_codes() {
    static auto* codes = new SpentCodes;
    return *codes;
}

std::optional<SecondFactor> get_2fa(std::string_view record) {
    if (record.empty()) return std::nullopt;
    auto totp = Totp::from_record(record);
    if (totp) return SecondFactor{std::move(*totp)};
    LOG_ERROR("The second-factor setting is unusable, so no code will be accepted: {}", totp.error());
    return SecondFactor{};
}

Result<TelegramBot> TelegramBot::from_record(std::string_view text) {
    const auto [sealed, chat_id] =
        TRY(read_record(text, "TelegramBot", {{"token", is_byte_list}, {"chat_id", is_text}}));
    Bytes token = TRY(unseal(sealed, "telegram bot token"));
    if (!rt::is_utf8(token)) return fail("the telegram bot token is not UTF-8");
    return TelegramBot{.token = std::move(token), .chat_id = chat_id.get<std::string>()};
}

}  // namespace kelvoran::server
