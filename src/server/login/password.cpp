#include "server/login/password.h"

#include "vadro_common/config/config.h"
#include "vadro_common/config/password_security.h"
#include "vadro_common/config/permanent_password.h"

namespace kelvoran::server {
namespace {

namespace config = vadro_common::config;
namespace crypto = vadro_common::crypto;
namespace password_security = vadro_common::password_security;

constexpr int FAILURES_BEFORE_ROTATION = 10;

}  // namespace

bool PasswordProof::verify_h1(const crypto::Digest& h1) const {
    return crypto::constant_time_equal(answer, crypto::view(crypto::sha256({crypto::view(h1), challenge})));
}

bool PasswordProof::proves(std::string_view password) const {
    return !password.empty() && verify_h1(config::permanent_password::compute_permanent_password_h1(password, salt));
}

bool proves_permanent_password(const PasswordProof& proof, bool logon_screen_fallback) {
    const bool enabled = password_security::permanent_enabled();
    if (!enabled && !logon_screen_fallback) return false;
    const auto h1 = config::Config::get_permanent_password_h1(proof.salt);
    if (!h1 || !proof.verify_h1(*h1)) return false;
    if (!enabled) LOG_INFO("Permanent password accepted via logon-screen fallback");
    return true;
}

void TemporaryPasswordGuard::record_failure(const IpAddr& from) {
    if (!password_security::temporary_enabled()) return;
    const std::scoped_lock lock(mutex_);
    const std::string current = password_security::temporary_password();
    if (current.empty()) return;
    if (std::exchange(counted_for_, current) != current) failures_ = 0;
    if (++failures_ < FAILURES_BEFORE_ROTATION) return;

    password_security::update_temporary_password();
    LOG_WARN("Temporary password rotated after too many consecutive wrong attempts: failures={}, ip={}", failures_,
             from.to_string());
    failures_ = 0;
}

void TemporaryPasswordGuard::record_success() {
    const std::scoped_lock lock(mutex_);
    failures_ = 0;
}

TemporaryPasswordGuard& temporary_password_guard() {
    static auto* guard = new TemporaryPasswordGuard;
    return *guard;
}

}  // namespace kelvoran::server
