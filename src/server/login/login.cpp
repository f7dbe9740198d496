#include "server/login/login.h"

#include "desktop/privacy_mode.h"
#include "platform/login_session.h"
#include "rt/blocking.h"
#include "server/connection/access/scope.h"
#include "server/connection/tunnel.h"
#include "server/login/allow_lists.h"
#include "server/login/code_delivery.h"
#include "server/login/main_window.h"
#include "server/login/recent_sessions.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/password_security.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/net/address.h"

namespace kelvoran::server {
namespace {

namespace config = vadro_common::config;
namespace keys = config::keys;
namespace password_security = vadro_common::password_security;
namespace trusted_host = trusted_devices::host;
using config::Config;
using password_security::ApproveMode;

constexpr std::size_t CHALLENGE_LENGTH = 6;
constexpr auto REFUSAL_PAUSE = 1s;
/// How long a wrong password holds its connection's place before the answer.
constexpr auto WRONG_PASSWORD_HOLD = 1s;

struct ScopeGate {
    SessionScope scope;
    Right right;
    const char* refusal;
};

constexpr ScopeGate SCOPE_GATES[] = {
    {SessionScope::FileTransfer, Right::File, "No permission of file transfer"},
    {SessionScope::PortForward, Right::Tunnel, "No permission of IP tunneling"},
    {SessionScope::ViewCamera, Right::Camera, "No permission of viewing camera"},
    {SessionScope::Terminal, Right::Terminal, "No permission of terminal"},
};

/// Nobody can click, or read a one-time password, while the console shows the login window or the lock screen.
Task<bool> is_logon_screen_fallback_open() {
    if (config::get_builtin_option(keys::ALLOW_LOGON_SCREEN_PASSWORD) != "Y") co_return false;
    co_return co_await rt::blocking(platform::is_logon_screen);
}

/// What the damage took may be a whitelist or a switch that kept people out, so meanwhile nobody is let in.
bool settings_are_damaged() {
    const auto damage = config::Config2::damage();
    if (damage) {
        LOG_THROTTLED(WARN, 30s, "Refusing connections while the settings file '{}' is damaged", damage->file.native());
    }
    return damage.has_value();
}

bool only_a_click_admits(bool logon_screen_fallback) {
    switch (password_security::approve_mode()) {
        case ApproveMode::Click: return !logon_screen_fallback;
        case ApproveMode::Both: return !password_security::has_valid_password();
        case ApproveMode::Password: return false;
    }
    std::unreachable();
}

}  // namespace

Login::Login(ConnectionContext& context) : context_(context) {
    hash_.set_salt(Config::get_effective_permanent_password_salt());
    hash_.set_challenge(Config::get_auto_password_with_chars(CHALLENGE_LENGTH));
}

Task<bool> Login::open() {
    LOG_DEBUG("#{} Connection opened from {}.", context_.id(), context_.arrival.peer);
    // Before anything else that the settings decide, and in words, so that the caller knows why.
    if (co_await rt::blocking(settings_are_damaged)) {
        co_await refuse_and_pause("The peer's settings file is damaged");
        co_return false;
    }
    if (!is_ip_allowed(Config::get_option(keys::WHITELIST), context_.arrival.peer.ip)) {
        context_.audit.post_alarm_audit(AlarmType::IpBlocked);
        co_await refuse_and_pause("Your ip is blocked by the peer");
        co_return false;
    }
    if (needs_main_window() && !co_await rt::blocking(is_main_window_open)) {
        co_await refuse_and_pause("The main window is not open");
        co_return false;
    }
    vadro::Message challenge;
    *challenge.mutable_hash() = hash_;
    context_.send(challenge);
    context_.audit.on_open();
    co_return true;
}

Task<bool> Login::on_request(vadro::LoginRequest request, UnauthorizedPlace& place) {
    if (!keeps_its_scope(request)) co_return false;
    start_over(std::move(request));
    if (!passes_id_list() || !co_await is_scope_permitted() || !is_addressed_here()) co_return false;

    context_.manager.start();
    const Verdict verdict = co_await authenticate(place);
    if (verdict == Verdict::Passed && has_second_factor()) co_return co_await pass_last_gates();
    if (verdict == Verdict::Refused || !holds_prompt(verdict)) co_return false;
    // A report that is still on its way will do, or a stranger could queue any number for a manager that is not there.
    if (!context_.ending && context_.manager.is_idle()) context_.report_to_manager(false);
    co_return false;
}

Task<bool> Login::on_second_factor(const vadro::Auth2FA& answer) {
    if (!awaiting_2fa_ || is_throttled(LoginStep::SecondFactor)) co_return false;
    LoginThrottle& failures = login_failures(LoginStep::SecondFactor);
    const auto spend = [&] { return spent_codes().spend(*require_2fa_->totp, answer.code(), rt::unix_seconds()); };
    if (!require_2fa_->totp || !co_await rt::blocking(spend)) {
        failures.record_failure(context_.arrival.peer.ip, WallClock::now());
        send_error("Wrong 2FA Code");
        co_return false;
    }
    failures.record_success(context_.arrival.peer.ip);
    two_factor_ = TwoFactor::Code;
    if (trusted_device_) trusted_device_->trust_this_device = answer.trust_this_device();
    recent_sessions().remember_second_factor(context_.session_key(), Clock::now());
    co_return co_await pass_last_gates();
}

Task<bool> Login::on_local_approval() {
    // The user has vouched for the peer as a password would.
    login_failures(LoginStep::Password).record_success(context_.arrival.peer.ip);
    primary_auth_ = PrimaryAuth::LocalApproval;
    two_factor_ = TwoFactor::None;
    trusted_device_.reset();
    co_return co_await pass_last_gates();
}

// The local user approves what the first request showed, so a later one must not ask for something else.
bool Login::keeps_its_scope(const vadro::LoginRequest& request) {
    const Bytes requested = login_scope_of(request);
    if (!first_scope_) first_scope_ = requested;
    if (requested == first_scope_) return true;
    LOG_WARN("Rejected login scope change: conn_id={}, initial={}, requested={}", context_.id(),
             name_of(context_.scope()), name_of(requested_scope(request)));
    refuse("Connection not allowed");
    return false;
}

void Login::start_over(vadro::LoginRequest request) {
    context_.lr = std::move(request);
    require_2fa_ = get_2fa(Config::get_option(keys::TWO_FACTOR));
    awaiting_2fa_ = false;
    trusted_device_.reset();
    primary_auth_ = PrimaryAuth::None;
    two_factor_ = TwoFactor::None;
}

bool Login::passes_id_list() {
    const std::string list = Config::get_option(keys::ID_WHITELIST);
    if (allow_list_entries(list).empty()) return true;
    LoginThrottle& failures = login_failures(LoginStep::ControllerId);
    failures.forget_stale(context_.arrival.peer.ip, WallClock::now());
    if (is_throttled(LoginStep::ControllerId)) {
        context_.close();
        return false;
    }
    if (is_id_allowed(list, context_.lr.my_id())) return true;
    failures.record_failure(context_.arrival.peer.ip, WallClock::now());
    refuse("Your ID is blocked by the peer");
    context_.audit.post_alarm_audit(AlarmType::IdBlocked);
    return false;
}

Task<bool> Login::is_scope_permitted() {
    for (const ScopeGate& gate : SCOPE_GATES) {
        if (gate.scope == context_.scope() && !permission(gate.right, context_.arrival.control_permissions)) {
            co_await refuse_and_pause(gate.refusal);
            co_return false;
        }
    }
    co_return passes_privacy_mode();
}

bool Login::passes_privacy_mode() {
    if (context_.scope() != SessionScope::Remote || !desktop::privacy_mode::is_in_privacy_mode()) return true;
    refuse("Someone turns on privacy mode, exit");
    return false;
}

bool Login::is_addressed_here() {
    const std::string& dialled = context_.lr.username();
    if (vadro_common::is_direct_ip_access(dialled) || dialled == Config::get_id()) return true;
    refuse("Offline");
    return false;
}

Task<Login::Verdict> Login::authenticate(UnauthorizedPlace& place) {
    // Shown to the local user, a guesser that is held back could still ask for a click as often as it liked, and
    // under any name. Each request that the user leaves unanswered counts as a guess.
    from_stranger_ = !login_failures(LoginStep::Password).has_record(context_.arrival.peer.ip);
    const bool logon_screen_fallback = co_await is_logon_screen_fallback_open();
    if (only_a_click_admits(logon_screen_fallback)) {
        if (is_throttled(LoginStep::Password) || !holds_prompt(Verdict::AsksTheUser)) co_return Verdict::Refused;
        if (context_.peer_is_at_least("1.2.0")) send_error("No Password Access");
        co_return Verdict::AsksTheUser;
    }
    if (is_recent_session()) co_return Verdict::Passed;
    if (is_throttled(LoginStep::Password)) co_return Verdict::Refused;
    if (context_.lr.password().empty()) co_return Verdict::AsksTheUser;

    const IpAddr& from = context_.arrival.peer.ip;
    if (!check_password(logon_screen_fallback)) {
        login_failures(LoginStep::Password).record_failure(from, WallClock::now());
        temporary_password_guard().record_failure(from);
        co_await hold_the_answer(place);
        send_error("Wrong Password");
        co_return Verdict::WrongPassword;
    }
    login_failures(LoginStep::Password).record_success(from);
    co_return co_await begin_trusted_device() ? Verdict::Passed : Verdict::Refused;
}

bool Login::is_recent_session() {
    const auto session = recent_sessions().find(context_.session_key(), Clock::now());
    if (!session || !proof().proves(session->password)) return false;
    LOG_INFO("is recent session");
    primary_auth_ = PrimaryAuth::TemporaryPassword;
    return true;
}

bool Login::check_password(bool logon_screen_fallback) {
    std::string temporary = password_security::temporary_password();
    if (password_security::temporary_enabled() && proof().proves(temporary)) {
        primary_auth_ = PrimaryAuth::TemporaryPassword;
        recent_sessions().remember_password(context_.session_key(), std::move(temporary), Clock::now());
        temporary_password_guard().record_success();
    } else if (proves_permanent_password(proof(), logon_screen_fallback)) {
        primary_auth_ = PrimaryAuth::PermanentPassword;
    }
    return primary_auth_ != PrimaryAuth::None;
}

// Whatever the guesser does meanwhile, even hang up, its place stays taken until the answer. The places that strangers
// may hold thus bound the guesses of all of them together, from however many addresses.
Task<> Login::hold_the_answer(UnauthorizedPlace& place) {
    const Instant now = Clock::now();
    place.guessed_wrong(now, now + WRONG_PASSWORD_HOLD);
    co_await rt::sleep(WRONG_PASSWORD_HOLD);
}

Task<bool> Login::begin_trusted_device() {
    vadro::LoginRequest& request = context_.lr;
    const bool may_carry_credentials =
        context_.link.stream().is_secured() || vadro_common::is_direct_ip_access(request.username());
    const bool peer_takes_part = request.trusted_device_v2_supported() || !request.hwid().empty();
    const bool host_takes_part =
        require_2fa_ && require_2fa_->totp && Config::get_bool_option(keys::ENABLE_TRUSTED_DEVICES);
    if (primary_auth_ != PrimaryAuth::PermanentPassword || !may_carry_credentials || !peer_takes_part ||
        !host_takes_part) {
        co_return true;
    }

    auto presented = trusted_host::LoginProof::from_login(request, hash_);
    if (!presented) {
        refuse(presented.error().message());
        co_return false;
    }
    auto attempt = co_await trusted_host::begin(std::move(*presented));
    if (!attempt && !attempt.error().unavailable) {
        refuse(attempt.error().message);
        co_return false;
    }
    if (!attempt) trusted_host::log_unavailable(attempt.error());

    trusted_device_ = attempt.value_or(std::nullopt);
    if (trusted_device_ && trusted_device_->trusted) {
        require_2fa_.reset();
        two_factor_ = TwoFactor::TrustedDevice;
    } else if (trusted_device_) {
        require_2fa_ = get_2fa(trusted_device_->second_factor);
    }
    co_return true;
}

bool Login::has_second_factor() {
    if (!require_2fa_) return true;
    const auto session = recent_sessions().find(context_.session_key(), Clock::now());
    if (session && session->passed_second_factor) {
        LOG_INFO("is recent session");
        two_factor_ = TwoFactor::Code;
        return true;
    }
    if (require_2fa_->totp) send_2fa_code_to_telegram(*require_2fa_->totp, context_.ip());
    awaiting_2fa_ = true;
    send_error("2FA Required");
    return false;
}

bool Login::holds_prompt(Verdict verdict) {
    if (!prompt_) {
        auto claimed = waiting_prompts().claim(context_.arrival.peer.ip, from_stranger_, Clock::now());
        if (!claimed) {
            // A peer that guessed wrong has its answer, and may guess again.
            if (verdict == Verdict::AsksTheUser) {
                refuse(claimed.error() == WaitingPrompts::Refusal::PeerWaits
                           ? "A request from your address is waiting for the local user"
                           : "Too many requests are waiting for the local user");
            }
            return false;
        }
        prompt_ = std::move(*claimed);
        prompt_counted_ = false;
    }
    prompt_counted_ = prompt_counted_ || verdict != Verdict::AsksTheUser;
    return true;
}

void Login::on_close() {
    if (prompt_ && !prompt_counted_) {
        login_failures(LoginStep::Password).record_failure(context_.arrival.peer.ip, WallClock::now());
    }
    // Only now, so that the peer's next request is judged by the count.
    prompt_.reset();
}

// What must hold at the very moment of admission, however the peer got here.
Task<bool> Login::pass_last_gates() {
    if (!passes_privacy_mode() || !passes_os_login_lockout() || !co_await reach_tunnel_target()) co_return false;
    if (trusted_device_) {
        const auto checked = co_await rt::blocking([this] { return trusted_device_->check(); });
        if (!checked && !survives(checked.error(), "Trusted-device authentication failed")) co_return false;
        if (!checked) trusted_device_->trust_this_device = false;
    }
    context_.lr.clear_trusted_device_v2_token();
    password_security::update_temporary_password();
    login_failures(LoginStep::ControllerId).forget(context_.arrival.peer.ip);
    prompt_.reset();
    co_return true;
}

// The account that a terminal login names is not verified on this platform, so nothing here adds to the lock-out.
bool Login::passes_os_login_lockout() {
    if (context_.scope() != SessionScope::Terminal) return true;
    const auto locked_out = os_login_lockout().check(WallClock::now());
    if (!locked_out) return true;
    LOG_WARN("OS credential login blocked by policy: ip={} conn_id={} i=0 msg='{}'", context_.ip(), context_.id(),
             locked_out->text);
    refuse(locked_out->text);
    context_.audit.post_alarm_audit(locked_out->alarm);
    return false;
}

Task<bool> Login::reach_tunnel_target() {
    if (!context_.lr.has_port_forward() || context_.lr.port_forward().multiplex()) co_return true;
    auto socket = co_await connect_port_forward_target(context_.lr.port_forward());
    if (socket) {
        context_.port_forward_socket = std::move(*socket);
    } else {
        refuse(socket.error().message());
    }
    co_return socket.has_value();
}

Task<bool> Login::enroll_trusted_device(vadro::LoginResponse& response) {
    const auto attempt = std::exchange(trusted_device_, std::nullopt);
    if (!attempt || !response.has_peer_info()) co_return true;
    const vadro::LoginRequest& request = context_.lr;
    if (attempt->trust_this_device) {
        auto credential = co_await rt::blocking([&] {
            return attempt->finish(
                {.id = request.my_id(), .name = request.my_name(), .platform = request.my_platform()});
        });
        if (!credential) co_return survives(credential.error(), "Trusted-device enrollment failed");
        response.set_trusted_device_v2_token(std::move(*credential));
    }
    response.set_trusted_device_v2_supported(request.trusted_device_v2_supported());
    co_return true;
}

bool Login::survives(const trusted_host::Failure& failure, std::string close_reason) {
    if (failure.unavailable && two_factor_ == TwoFactor::Code) {
        trusted_host::log_unavailable(failure);
        return true;
    }
    trusted_device_.reset();
    refuse(failure.message, {std::move(close_reason), ScreenLock::Never});
    return false;
}

bool Login::is_throttled(LoginStep step) {
    const auto throttled = login_failures(step).check(context_.arrival.peer.ip, WallClock::now());
    if (!throttled) return false;
    send_error(throttled->text);
    context_.audit.post_alarm_audit(throttled->alarm);
    return true;
}

PasswordProof Login::proof() const {
    return {.salt = hash_.salt(), .challenge = hash_.challenge(), .answer = context_.lr.password()};
}

void Login::send_error(std::string text) {
    vadro::Message message;
    auto& response = *message.mutable_login_response();
    response.set_error(std::move(text));
    response.set_trusted_device_v2_supported(context_.lr.trusted_device_v2_supported() && trusted_device_);
    context_.send(message);
}

void Login::refuse(std::string text, Ending how) {
    send_error(std::move(text));
    context_.close(std::move(how));
}

Task<> Login::refuse_and_pause(std::string text) {
    refuse(std::move(text));
    co_await context_.link.flush();
    co_await rt::sleep(REFUSAL_PAUSE);
}

}  // namespace kelvoran::server
