#include "client/login/password_login.h"

#include "client/login/login_request.h"
#include "common/server_link.h"
#include "rt/blocking.h"
#include "vadro_common/built_in.h"
#include "vadro_common/config/address_book.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::client {
namespace {

namespace crypto = vadro_common::crypto;
using namespace vadro_common::config;
using namespace password_origin;

Bytes digest(ByteView secret, ByteView salt) {
    return crypto::to_bytes(crypto::sha256({secret, salt}));
}

void keep(LoginConfigHandler& login, Bytes password, PasswordOrigin origin = Unset{}) {
    login.password = std::move(password);
    login.password_origin = std::move(origin);
}

void keep_shared(LoginConfigHandler& login, const std::string& password) {
    keep(login, digest(password, login.hash.salt()), SharedBookPassword{password});
}

void fall_back_to_remembered(LoginConfigHandler& login) {
    if (login.password.empty() && !login.config.password.empty()) keep(login, login.config.password);
}

void fall_back_to_address_book(LoginConfigHandler& login) {
    const std::string token = LocalConfig::get_option(keys::ACCESS_TOKEN);
    if (!login.password.empty() || token.empty()) return;
    if (const auto hash = Ab::load().password_hash(login.id, token)) keep(login, *hash, AddressBookHash{*hash});
}

void fall_back_to_default(LoginConfigHandler& login) {
    const std::string password = get_builtin_option(keys::DEFAULT_CONNECT_PASSWORD);
    if (login.password.empty() && !password.empty()) keep_shared(login, password);
}

/// The proof for a new challenge; empty when no source has a password.
Bytes answer_challenge(LoginConfigHandler& login, const vadro::Hash& hash, std::string_view preset) {
    login.hash = hash;
    if (login.password.empty() && !preset.empty()) keep(login, digest(preset, hash.salt()));
    if (const auto shared = std::exchange(login.shared_book_password, std::nullopt); shared && !shared->empty()) {
        keep_shared(login, *shared);
    }
    fall_back_to_remembered(login);
    fall_back_to_address_book(login);
    fall_back_to_default(login);
    return login.password.empty() ? Bytes() : digest(login.password, hash.challenge());
}

Bytes answer_with_typed(LoginConfigHandler& login, const std::optional<vadro::Hash>& hash, std::string_view typed,
                        bool remember) {
    if (hash) login.hash = *hash;
    if (!typed.empty()) {
        keep(login, digest(typed, login.hash.salt()));
        login.remember = remember;
    }
    fall_back_to_remembered(login);
    return digest(login.password, login.hash.challenge());
}

MessageBox password_prompt() {
    return {.type = "input-password", .title = "Password Required"};
}

/// The box for a refusal after which the login can still succeed.
std::optional<MessageBox> prompt_for(const std::string& error) {
    if (error == "Empty Password") return password_prompt();
    if (error == "Wrong Password") return MessageBox{"re-input-password", error, "Do you want to enter again?"};
    if (error == "2FA Required" || error == "Wrong 2FA Code") return MessageBox{"input-2fa", error};
    if (error == "No Password Access") {
        return MessageBox{"wait-remote-accept-nook", "Prompt",
                          "Please wait for the remote side to accept your session request..."};
    }
    if (error == "Wayland login screen is not supported") {
        return MessageBox{"error", "Login Error", "Login screen using Wayland is not supported",
                          std::string(vadro_common::built_in::DOCS_X11_REQUIRED)};
    }
    return std::nullopt;
}

}  // namespace

Task<bool> PasswordLogin::handle_hash(std::string preset_password, vadro::Hash hash, vadro_common::Stream& stream) {
    challenge_ = hash;
    Bytes proof = answer_challenge(*session_.login_config(), hash, preset_password);
    if (proof.empty()) session_.msgbox(password_prompt());
    co_return co_await send_login(std::move(proof), stream);
}

Task<> PasswordLogin::handle_login_from_ui(std::string password, bool remember, vadro_common::Stream& stream) {
    Bytes proof = answer_with_typed(*session_.login_config(), challenge_, password, remember);
    co_await send_login(std::move(proof), stream);
}

Task<bool> PasswordLogin::send_login(Bytes proof, vadro_common::Stream& stream) {
    vadro::Message message = create_login_msg(*session_.login_config(), std::move(proof));
    if (tunnel_) *message.mutable_login_request()->mutable_port_forward() = *tunnel_;
    if (trusted_) co_await add_credential(*message.mutable_login_request());

    // The loop hears no command meanwhile, so without a limit a host that has stopped reading would hold it for good.
    const auto sent = co_await rt::timeout(CONNECT_TIMEOUT, stream.send(message));
    if (!sent) session_.msgbox(MessageBox::error(sent.error().message()));
    co_return sent.has_value();
}

Task<> PasswordLogin::add_credential(vadro::LoginRequest& request) {
    trusted_->host_supports = false;
    trusted_->trust_requested = false;
    trusted_->hwid_sent = !request.hwid().empty();

    // The credential stands in for the second factor only, so without a password there is no use in showing it.
    if (!request.password().empty()) {
        auto credential = co_await rt::blocking([this] { return trusted_->login(); });
        if (!credential) {
            LOG_THROTTLED(WARN, 30s,
                          "Trusted-device credential unavailable; using normal authentication for this connection: {}",
                          credential.error());
            trusted_.reset();
            co_return;
        }
        request.set_trusted_device_v2_token(std::move(*credential).value_or(Bytes()));
    }
    request.set_trusted_device_v2_supported(true);
}

void PasswordLogin::prepare_auth_2fa(vadro::Auth2FA& answer) {
    answer.set_trust_this_device(answer.trust_this_device() && trusted_ && trusted_->host_supports);
    if (trusted_) {
        trusted_->hwid_sent = false;
        trusted_->trust_requested = answer.trust_this_device();
    }
}

Task<> PasswordLogin::handle_response(const vadro::LoginResponse& response) {
    if (!trusted_) co_return;
    if (const auto kept = co_await trusted_->respond(response); !kept) {
        session_.msgbox({.type = "custom-error", .title = "Error", .text = kept.error().message()});
    }
}

bool PasswordLogin::handle_login_error(const std::string& error) {
    const auto prompt = prompt_for(error);
    if (!prompt) {
        const auto link = error.contains("x11 expected") ? vadro_common::built_in::DOCS_X11_REQUIRED : "";
        session_.msgbox({.type = "error", .title = "Login Error", .text = error, .link = std::string(link)});
        return false;
    }

    if (prompt->type.ends_with("input-password")) session_.login_config()->password.clear();
    if (prompt->type == "input-2fa") {
        const auto login = session_.login_config();
        if (login->get_option(TRUST_THIS_DEVICE) == "Y") login->set_option(TRUST_THIS_DEVICE, "");
    }
    session_.msgbox(*prompt);
    return true;
}

}  // namespace kelvoran::client
