#include "trusted_devices/client.h"

#include "base/message.h"
#include "rt/blocking.h"
#include "trusted_devices/grants.h"
#include "vadro_common/config/password_security.h"
#include "vadro_common/config/peer_config.h"

namespace kelvoran::trusted_devices::client {
namespace {

using vadro_common::config::PeerConfig;
using vadro_common::config::PeerInfoSerde;
using vadro_common::password_security::sealer;

/// What is stored is the host's key followed by its credential, sealed as one.
constexpr std::size_t HOST_KEY_SIZE = sizeof(vadro_common::crypto::PublicKey);

}  // namespace

Result<std::optional<Session>> Session::create(std::string peer_id, bool secured, std::optional<Bytes> peer_pk) {
    if (!secured || !peer_pk) return std::nullopt;
    if (peer_pk->size() != HOST_KEY_SIZE) return fail("Invalid trusted-device host key");
    return Session(std::move(peer_id), *std::move(peer_pk));
}

Result<std::optional<Bytes>> Session::login() const {
    const std::string stored = TRY(PeerConfig::get_trusted_device_v2(peer_id_));
    if (stored.empty()) return std::nullopt;
    const auto opened = sealer().decrypt_vec_or_original(stored);
    if (!opened.decrypted) return fail("Could not decrypt trusted-device credential");
    if (opened.value.size() != HOST_KEY_SIZE + CREDENTIAL_SIZE) return fail("Invalid stored trusted-device credential");
    if (!opened.value.starts_with(host_key_)) return std::nullopt;
    return opened.value.substr(HOST_KEY_SIZE);
}

Task<Result<void>> Session::respond(const vadro::LoginResponse& response) {
    host_supports = response.trusted_device_v2_supported();
    if (!response.has_peer_info()) co_return ok();

    const Bytes& credential = response.trusted_device_v2_token();
    if (!std::exchange(trust_requested, false) || credential.empty()) co_return ok();
    if (credential.size() != CREDENTIAL_SIZE) co_return fail("Invalid trusted-device credential");

    const vadro::PeerInfo& host = response.peer_info();
    co_return co_await rt::blocking([&] {
        return PeerConfig::set_trusted_device_v2(
            peer_id_, sealer().seal_to_text(host_key_ + credential),
            PeerInfoSerde::described(host.username(), host.hostname(), host.platform()));
    });
}

}  // namespace kelvoran::trusted_devices::client
