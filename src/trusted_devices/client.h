// The controller's side of trusted devices: keeping the credential that a host issued, and showing it to that host
// alone.
#pragma once

#include <optional>
#include <string>

#include "rt/prelude.h"

namespace vadro {
class LoginResponse;
}

namespace kelvoran::trusted_devices::client {

/// The trusted-device state of one connection.
class Session {
public:
    /// Nothing unless the link is secured and the host has proved its key: no credential travels on any other.
    /// `peer_id` names the peer's settings file. Fails when the key is malformed.
    static Result<std::optional<Session>> create(std::string peer_id, bool secured, std::optional<Bytes> peer_pk);

    /// The credential for the login request, if this very host key issued one. Blocks on the peer's file.
    Result<std::optional<Bytes>> login() const;

    /// Call it with every login answer, before acting on the answer. It notes `host_supports` and stores a credential
    /// that was asked for. A failure means only that the credential is lost: the login stands.
    Task<Result<void>> respond(const vadro::LoginResponse& response);

    bool host_supports = false;    ///< The host's last answer said that it accepts credentials.
    bool trust_requested = false;  ///< The user asked, with the code, to trust this device.
    bool hwid_sent = false;        ///< The last login request carried a hardware id.

private:
    Session(std::string peer_id, Bytes host_key) : peer_id_(std::move(peer_id)), host_key_(std::move(host_key)) {}

    std::string peer_id_;
    Bytes host_key_;
};

}  // namespace kelvoran::trusted_devices::client
