// The controller's side of the login on one connection. The password itself never travels: the host gets
// SHA-256(SHA-256(password, salt), challenge).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/interface.h"
#include "trusted_devices/client.h"
#include "vadro_common/net/stream.h"

namespace kelvoran::client {

class PasswordLogin {
public:
    /// `trusted` is absent on a link that no trusted-device credential may travel on. `tunnel` is where the
    /// connection is to lead, in a session that forwards ports.
    PasswordLogin(Interface& session, std::optional<trusted_devices::client::Session> trusted,
                  std::optional<vadro::PortForward> tunnel = std::nullopt)
        : session_(session), trusted_(std::move(trusted)), tunnel_(std::move(tunnel)) {}

    /// Answers the host's challenge with the first password at hand. Without one it asks the user, and meanwhile
    /// sends a request that the host's user can accept by hand. False when the request could not be sent.
    Task<bool> handle_hash(std::string preset_password, vadro::Hash hash, vadro_common::Stream& stream);

    /// An empty `password` tries again with the one we have.
    Task<> handle_login_from_ui(std::string password, bool remember, vadro_common::Stream& stream);

    /// Call it with the user's second-factor answer before that is sent.
    void prepare_auth_2fa(vadro::Auth2FA& answer);

    /// Call it with every answer of the host, before acting on it. Keeps a credential that the host has issued.
    Task<> handle_response(const vadro::LoginResponse& response);

    /// Shows the prompt that suits the host's refusal. False when the connection is of no further use.
    bool handle_login_error(const std::string& error);

private:
    Task<bool> send_login(Bytes proof, vadro_common::Stream& stream);
    Task<> add_credential(vadro::LoginRequest& request);

    Interface& session_;
    std::optional<trusted_devices::client::Session> trusted_;
    const std::optional<vadro::PortForward> tunnel_;
    /// This connection's own. A session that forwards ports may have several logins under way.
    std::optional<vadro::Hash> challenge_;
};

}  // namespace kelvoran::client
