// The one way from what the user typed, an address or a peer id, to a connected stream.
#pragma once

#include <memory>
#include <string>

#include "client/connect/connection.h"
#include "client/interface.h"
#include "common/server_link.h"

namespace kelvoran::client {

inline constexpr int DIRECT_ACCESS_PORT = 21118;

struct ConnectRequest {
    std::string peer;
    /// The rendezvous server's public key, in base64.
    std::string key{};
    /// The signed-in user's access token.
    std::string token{};
    vadro::ConnType conn_type = vadro::DEFAULT_CONN;

    /// Whether the link to the rendezvous server will carry a secret.
    bool needs_secure_link(std::string_view switch_code) const {
        return !key.empty() && (!token.empty() || !switch_code.empty());
    }
};

/// A request for `peer` with the configured server's key, as the host has it, and the signed-in user's token.
Task<ConnectRequest> configured_request(std::string peer, vadro::ConnType conn_type);

namespace Client {

/// A link to a peer id has been through the handshake; one to an address is plain. The error is fit for the user.
Task<Result<ConnectOutcome>> start(ConnectRequest request, std::shared_ptr<Interface> session);

}  // namespace Client
}  // namespace kelvoran::client
