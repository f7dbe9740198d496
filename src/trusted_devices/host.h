// The host's side of a login that may use, or ask for, a trusted-device credential.
#pragma once

#include <expected>

#include "rt/prelude.h"
#include "trusted_devices/grants.h"

namespace vadro {
class Hash;
class LoginRequest;
}  // namespace vadro

namespace kelvoran::trusted_devices::host {

struct Failure {
    std::string message{};  ///< For the controller.
    /// The grant store cannot be used. A login may still go on with a code, but gets no credential.
    bool unavailable = false;
};

template <class T>
using Outcome = std::expected<T, Failure>;

/// What a login that gave the permanent password presented.
struct LoginProof {
    std::string device_id{};
    bool supports_credentials = false;
    Bytes credential{};  ///< Empty when the device has none.
    Bytes password_answer{};
    std::string salt{};
    std::string challenge{};

    /// Takes the credential out of `request`. Fails when it is malformed.
    static Result<LoginProof> from_login(vadro::LoginRequest& request, const vadro::Hash& challenge);
};

/// One login's dealings with the grants. A plain value: copy it to the blocking pool for `check` and `finish`.
struct Attempt {
    bool trusted = false;            ///< The credential holds, so no second factor is due.
    std::string second_factor{};     ///< The text of option "2fa" to demand otherwise.
    bool trust_this_device = false;  ///< The controller's wish, which the connection notes with an accepted code.

    // What the attempt began under.
    Digest scope{};
    Digest generation{};
    Digest grant_id{};
    std::string device_id{};

    /// Confirms that the settings have not changed and that a credential in use was not revoked meanwhile.
    Outcome<void> check() const;
    /// Records a grant in place of the device's earlier one and gives its credential. Call it only after a right code.
    Outcome<Bytes> finish(const Device& device) const;
};

/// Looks the credential up, on the blocking pool. One that is unknown, expired or another device's gives an attempt
/// that is not trusted. Nothing when the controller keeps no credentials or the host has no use for them.
Task<Outcome<std::optional<Attempt>>> begin(LoginProof proof);

/// Warns, at most twice a minute, that a login went on without trusted devices.
void log_unavailable(const Failure& failure);

}  // namespace kelvoran::trusted_devices::host
