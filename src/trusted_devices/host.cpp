#include "trusted_devices/host.h"

#include "base/message.h"
#include "rt/blocking.h"
#include "trusted_devices/policy.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::trusted_devices::host {
namespace {

namespace crypto = vadro_common::crypto;

constexpr char SETTINGS_CHANGED[] = "Authentication settings changed; please connect again";

std::unexpected<Failure> refuse(std::string message) {
    return std::unexpected(Failure{.message = std::move(message)});
}

std::unexpected<Failure> unavailable(const Error& cause) {
    return std::unexpected(Failure{.message = cause.message(), .unavailable = true});
}

bool answers_permanent_password(const LoginProof& proof) {
    const std::optional<Digest> h1 = vadro_common::config::Config::get_permanent_password_h1(proof.salt);
    if (!h1) return false;
    const Digest expected = crypto::sha256({crypto::view(*h1), proof.challenge});
    return crypto::constant_time_equal(proof.password_answer, crypto::view(expected));
}

Outcome<std::optional<Attempt>> look_up(const LoginProof& proof) {
    const auto storage = GrantsStorage::lock();
    const Snapshot snapshot = Snapshot::take();
    if (!proof.supports_credentials || !snapshot.enabled || snapshot.second_factor.empty()) return std::nullopt;
    // The connection checked the password before we had the lock. The old one must earn no grant under the new one.
    if (!answers_permanent_password(proof)) return refuse(SETTINGS_CHANGED);

    const Result<Grants> grants = storage.read_current(snapshot, rt::unix_millis());
    if (!grants) return unavailable(grants.error());
    const Digest grant_id = crypto::sha256(proof.credential);
    return Attempt{.trusted = !proof.credential.empty() && grants->holds(grant_id, proof.device_id),
                   .second_factor = snapshot.second_factor,
                   .scope = snapshot.scope,
                   .generation = grants->generation,
                   .grant_id = grant_id,
                   .device_id = proof.device_id};
}

/// The present grants, if the attempt still holds under them.
Outcome<Grants> confirm(const Attempt& attempt, const GrantsStorage& storage, const Snapshot& snapshot) {
    if (!same_digest(snapshot.scope, attempt.scope)) return refuse(SETTINGS_CHANGED);
    Result<Grants> grants = storage.read_current(snapshot, rt::unix_millis());
    if (!grants) return unavailable(grants.error());
    if (attempt.trusted && !grants->holds(attempt.grant_id, attempt.device_id)) {
        return refuse("This device is no longer trusted; please connect again");
    }
    return *std::move(grants);
}

}  // namespace

Result<LoginProof> LoginProof::from_login(vadro::LoginRequest& request, const vadro::Hash& challenge) {
    Bytes credential = std::exchange(*request.mutable_trusted_device_v2_token(), {});
    if (!credential.empty() && credential.size() != CREDENTIAL_SIZE) return fail("Invalid trusted-device credential");
    return LoginProof{.device_id = Device::kept_id(request.my_id()),
                      .supports_credentials = request.trusted_device_v2_supported(),
                      .credential = std::move(credential),
                      .password_answer = request.password(),
                      .salt = challenge.salt(),
                      .challenge = challenge.challenge()};
}

Task<Outcome<std::optional<Attempt>>> begin(LoginProof proof) {
    co_return co_await rt::blocking([&] { return look_up(proof); });
}

Outcome<void> Attempt::check() const {
    const auto storage = GrantsStorage::lock();
    const Outcome<Grants> grants = confirm(*this, storage, Snapshot::take());
    if (!grants) return std::unexpected(grants.error());
    return {};
}

Outcome<Bytes> Attempt::finish(const Device& device) const {
    const auto storage = GrantsStorage::lock();
    const Snapshot snapshot = Snapshot::take();
    Outcome<Grants> grants = confirm(*this, storage, snapshot);
    if (!grants) return std::unexpected(grants.error());
    if (grants->generation != generation) return refuse("Trusted devices were revoked; please connect again");

    const std::int64_t now_ms = rt::unix_millis();
    Bytes credential = crypto::random_bytes(CREDENTIAL_SIZE);
    grants->add({.id = crypto::sha256(credential),
                 .device = device,
                 .created_at = now_ms,
                 .expires_at = policy::expiry(snapshot.expiration_days, now_ms)});
    if (const Result<void> written = storage.write(*grants); !written) return unavailable(written.error());
    return credential;
}

void log_unavailable(const Failure& failure) {
    LOG_THROTTLED(WARN, 30s, "Trusted devices unavailable; using normal authentication: {}", failure.message);
}

}  // namespace kelvoran::trusted_devices::host
