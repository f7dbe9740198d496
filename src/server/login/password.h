// Checks a controller's answer to the login challenge. The password itself never travels.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "rt/prelude.h"
#include "vadro_common/crypto.h"

namespace kelvoran::server {

/// A challenge and its answer, which should be SHA-256(SHA-256(password, salt), challenge).
struct PasswordProof {
    std::string_view salt{};
    std::string_view challenge{};
    ByteView answer{};

    bool verify_h1(const vadro_common::crypto::Digest& h1) const;
    /// An empty password never matches.
    bool proves(std::string_view password) const;
};

/// Whether the answer fits the permanent password and that may be used. It always may where `logon_screen_fallback`
/// holds, since nobody can read the one-time password off a locked screen.
bool proves_permanent_password(const PasswordProof& proof, bool logon_screen_fallback);

/// Replaces the one-time password, which is short, after ten wrong attempts in a row from whatever addresses.
class TemporaryPasswordGuard {
public:
    void record_failure(const IpAddr& from);
    void record_success();

private:
    std::mutex mutex_;
    std::string counted_for_;
    int failures_ = 0;
};

TemporaryPasswordGuard& temporary_password_guard();

}  // namespace kelvoran::server
