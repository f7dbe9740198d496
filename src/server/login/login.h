// Decides whether a peer gets in: by a password and perhaps a second factor, or by the local user's approval.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/admission.h"
#include "server/connection/context.h"
#include "server/login/password.h"
#include "server/login/prompts.h"
#include "server/login/throttle.h"
#include "server/login/two_factor.h"
#include "trusted_devices/host.h"

namespace kelvoran::server {

/// Every step that gives a bool gives true to go on. Otherwise the peer has been told what it needs to know, and may
/// try again unless the connection was closed.
class Login {
public:
    explicit Login(ConnectionContext& context);

    /// Sends the challenge, unless the peer may not even try.
    Task<bool> open();

    // These three give true when the peer is admitted. `place` is the connection's among those not yet authorized.
    Task<bool> on_request(vadro::LoginRequest request, UnauthorizedPlace& place);
    Task<bool> on_second_factor(const vadro::Auth2FA& answer);
    Task<bool> on_local_approval();

    /// Adds a credential to the response, for an admitted peer that has earned one and asked for it.
    Task<bool> enroll_trusted_device(vadro::LoginResponse& response);

    /// The connection ends. A request that the local user was asked about and did not accept counts as a guess.
    void on_close();

    PrimaryAuth primary_auth() const { return primary_auth_; }
    TwoFactor two_factor() const { return two_factor_; }

private:
    /// What the secrets of a request have earned it.
    enum class Verdict {
        Passed,
        /// Only the local user can let the peer in now.
        AsksTheUser,
        /// So can a better guess.
        WrongPassword,
        /// The request ends here, and the peer has been told why.
        Refused,
    };

    // The steps of a request, in their order.
    bool keeps_its_scope(const vadro::LoginRequest& request);
    void start_over(vadro::LoginRequest request);
    bool passes_id_list();
    Task<bool> is_scope_permitted();
    bool passes_privacy_mode();
    bool is_addressed_here();
    Task<Verdict> authenticate(UnauthorizedPlace& place);
    bool is_recent_session();
    bool check_password(bool logon_screen_fallback);
    Task<> hold_the_answer(UnauthorizedPlace& place);
    Task<bool> begin_trusted_device();
    bool has_second_factor();
    /// Whether the local user may be shown the request.
    bool holds_prompt(Verdict verdict);
    Task<bool> pass_last_gates();
    bool passes_os_login_lockout();
    Task<bool> reach_tunnel_target();

    /// Whether the login can do without the grants, now that they have failed it.
    bool survives(const trusted_devices::host::Failure& failure, std::string close_reason);
    bool is_throttled(LoginStep step);
    PasswordProof proof() const;
    void send_error(std::string text);
    /// Sends the text and closes the connection.
    void refuse(std::string text, Ending how = {});
    /// The pause slows down a controller that would try again at once.
    Task<> refuse_and_pause(std::string text);

    ConnectionContext& context_;
    vadro::Hash hash_;
    std::optional<Bytes> first_scope_;
    std::optional<SecondFactor> require_2fa_;
    /// The password was right, so a code may follow.
    bool awaiting_2fa_ = false;
    std::optional<trusted_devices::host::Attempt> trusted_device_;
    PrimaryAuth primary_auth_ = PrimaryAuth::None;
    TwoFactor two_factor_ = TwoFactor::None;
    std::optional<PromptPlace> prompt_;
    /// The request comes from an address with no failure on record.
    bool from_stranger_ = true;
    /// A request shown to the user has already counted with the throttle, by its password.
    bool prompt_counted_ = false;
};

}  // namespace kelvoran::server
