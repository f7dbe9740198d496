#include "management/control_plane/control_plane.h"

#include <algorithm>

#include "vadro_common/config/local_config.h"
#include "vadro_common/config/password_security.h"

namespace kelvoran::management {
namespace {

using vadro_common::config::Config;
using vadro_common::config::LocalConfig;
using vadro_common::config::OptionMap;
using vadro_common::password_security::sealer;

constexpr std::string_view SESSION_TOKEN = "pavrinel-session-token";
constexpr int UNAUTHORIZED = 401;
constexpr int NOT_FOUND = 404;

/// A token goes back in a request header, and servers commonly take header lines of 8 KiB; real tokens take a few
/// hundred bytes to a few KiB. A longer one could never be used, and once stored it would fail every request.
constexpr std::size_t LONGEST_TOKEN = 8 << 10;

/// Why `token` cannot go in an "Authorization" header, if it cannot: one word of visible ASCII, not too long.
Result<> check_token(std::string_view token) {
    if (token.size() > LONGEST_TOKEN) return fail("is longer than {} bytes", LONGEST_TOKEN);
    const auto visible = [](char c) { return c > ' ' && c < '\x7f'; };
    if (!std::ranges::all_of(token, visible)) return fail("holds characters that a request cannot carry");
    return ok();
}

/// The token that the control plane sent under `key`, if it sent one that can be used.
Result<std::string> token_in(const Json& answer, std::string_view key) {
    auto token = text_at(answer, key);
    if (const auto usable = check_token(token); !usable) {
        return fail("the control plane's {} {}", key == "token" ? "session token" : "sign-in token",
                    usable.error().message());
    }
    return token;
}

/// Lists are shown in the window and the relays are kept, unsigned: far more than a tenant has, and entries far longer
/// than their few fields take, are an answer that no honest server gives.
constexpr std::size_t MOST_RELAYS = 256;
/// As many as the request asks for.
constexpr std::size_t MOST_DEVICES = 200;
constexpr std::size_t LONGEST_ENTRY = 4 << 10;

/// The "items" of a list answer, if they are within bounds.
Result<Json> items_of(const Json& answer, std::string_view what, std::size_t most) {
    const auto found = answer.find("items");
    if (found == answer.end() || !found->is_array()) return Json::array();
    if (found->size() > most) return fail("the control plane's {} list holds more than {} entries", what, most);
    for (const Json& entry : *found) {
        if (dump_json(entry).size() > LONGEST_ENTRY) {
            return fail("an entry of the control plane's {} list is longer than {} bytes", what, LONGEST_ENTRY);
        }
    }
    return *found;
}

void drop_session() {
    LocalConfig::set_option(SESSION_TOKEN, "");
}

/// The stored token, opened. One that cannot be used is dropped, so that the user is asked to sign in again rather than
/// every request failing.
vadro_common::config::Opened stored_token() {
    auto token = sealer().decrypt_str_or_original(LocalConfig::get_option(SESSION_TOKEN));
    if (const auto usable = check_token(token.value); !usable) {
        LOG_WARN("Signing out: the stored session token {}", usable.error().message());
        drop_session();
        return {};
    }
    return token;
}

/// A token that was stored in the clear is accepted, and sealed from then on.
std::string session_token() {
    auto token = stored_token();
    if (token.should_store) LocalConfig::set_option(SESSION_TOKEN, sealer().seal_to_text(token.value));
    return std::move(token.value);
}

/// The server's own words for a failure, if it gave any.
Result<Bytes> body_of(Result<HttpResponse> answer) {
    auto response = TRY(std::move(answer));
    if (response.is_success()) return std::move(response.body);
    auto reason = text_at(parse_json(response.body).value_or(Json()), "error");
    return reason.empty() ? fail("the control plane answered with status {}", response.status)
                          : fail(std::move(reason));
}

Result<Json> json_of(Result<HttpResponse> answer) {
    auto json = parse_json(TRY(body_of(std::move(answer))));
    if (!json) return fail("the control plane's answer is not JSON");
    return json;
}

}  // namespace

void ControlPlane::configure(std::string url, std::string release_key) {
    const std::scoped_lock turn(turn_);
    settings_.replace(ControlSettings::load({std::move(url), std::move(release_key)}));
    // Before the window asks whether the user is signed in, so that it offers the sign-in instead.
    stored_token();
    const auto snapshot = Snapshot::load();
    if (!snapshot) return;
    if (auto options = snapshot->verified_options(settings_.lock()->in_force().release_key)) {
        LOG_IF_FAILED(apply({std::move(*options), snapshot->relays}, {}));
    } else {
        LOG_WARN("Ignoring the stored client configuration: {}", options.error());
    }
}

Json ControlPlane::settings(std::string default_tenant) const {
    auto settings = settings_.copy();
    settings.built_in.tenant = std::move(default_tenant);
    const auto in_force = settings.in_force();
    const auto describe = [](const std::string& user, const std::string& effective, const auto& installed) {
        return Json{{"user", user}, {"effective", effective}, {"locked", installed.has_value()}};
    };
    return {{"url", describe(settings.user.url, in_force.url, settings.installed.url)},
            {"release_key", describe(settings.user.release_key, in_force.release_key, settings.installed.release_key)},
            {"tenant", describe(settings.user.tenant, in_force.tenant, settings.installed.tenant)}};
}

Result<Json> ControlPlane::set_settings(const ControlValues& typed) {
    const std::scoped_lock turn(turn_);
    auto settings = settings_.copy();
    const auto before = settings.in_force();
    settings.user = TRY(ControlSettings::check(typed));

    // Settings that could not be stored change nothing, not even the session.
    TRY(settings.store_user_values());
    // Before the new settings are in force, so that the token goes back to the control plane that issued it and never
    // to the new one.
    const bool changed = settings.in_force() != before;
    if (changed) logout();
    settings_.replace(std::move(settings));
    return Json{{"logged_out", changed}};
}

bool ControlPlane::logged_in() {
    return !LocalConfig::get_option(SESSION_TOKEN).empty();
}

Result<Json> ControlPlane::login(std::string_view tenant, std::string_view email, std::string_view password) {
    const auto chosen = settings_.lock()->in_force().tenant;
    return start_session("/api/v1/auth/login",
                         {{"tenant_slug", chosen.empty() ? tenant : chosen}, {"email", email}, {"password", password}});
}

Result<Json> ControlPlane::login_mfa(std::string_view mfa_token, std::string_view code) {
    return start_session("/api/v1/auth/mfa/totp/login", {{"mfa_token", mfa_token}, {"code", code}});
}

Result<Json> ControlPlane::start_session(std::string_view path, Json credentials) {
    const auto asked = settings_.lock()->in_force();
    const Json answer = TRY(json_of(send(path, std::move(credentials), "")));
    if (const auto token = TRY(token_in(answer, "token")); !token.empty()) {
        const std::scoped_lock turn(turn_);
        if (settings_.lock()->in_force() != asked) return fail("the settings changed during the login");
        TRY(LocalConfig::set_option(SESSION_TOKEN, sealer().seal_to_text(token)));
        return Json{{"ok", true}};
    }
    if (const auto mfa_token = TRY(token_in(answer, "mfa_token")); !mfa_token.empty()) {
        return Json{{"mfa_token", mfa_token}};
    }
    return fail("login returned no session");
}

void ControlPlane::logout() {
    const auto token = session_token();
    if (token.empty()) return;
    drop_session();
    if (const auto told = body_of(send("/api/v1/auth/logout", Json::object(), token)); !told) {
        LOG_WARN("Logout was not confirmed: {}", told.error());
    }
}

Result<Json> ControlPlane::pull() {
    const std::scoped_lock turn(turn_);
    const auto release_key = settings_.lock()->in_force().release_key;

    Snapshot snapshot;
    snapshot.envelope = TRY(fetch_envelope());
    const auto manifest = TRY(Manifest::verify(snapshot.envelope, release_key));
    snapshot.artifact = TRY(body_of(get_signed_in("/api/v1/config/artifacts/" + manifest.checksum)));
    auto options = TRY(manifest.options_of(snapshot.artifact));
    snapshot.relays = TRY(items_of(TRY(json_of(get_signed_in("/api/v1/relays"))), "relay", MOST_RELAYS));

    const auto previous = Snapshot::load();
    const bool changed = previous != snapshot;
    // A configuration that could not be kept whole changes nothing, and the last good one stays the one kept.
    if (changed) TRY(snapshot.fits());
    TRY(apply({std::move(options), snapshot.relays}, previous ? previous->claimed_options() : OptionMap()));
    if (changed) TRY(snapshot.store());
    return Json{{"changed", changed}, {"revisions", manifest.revisions}, {"relays", snapshot.relays}};
}

Result<Json> ControlPlane::fetch_envelope() {
    auto answer = get_signed_in("/api/v1/config/manifest");
    if (answer && answer->status == NOT_FOUND) return fail("the control plane has no client configuration");
    // Only what the signature covers is kept: anything else beside it is anyone's.
    const Json envelope = TRY(json_of(std::move(answer)));
    return Json{{"manifest", text_at(envelope, "manifest")}, {"signature", text_at(envelope, "signature")}};
}

Result<void> ControlPlane::apply(Applied next, const OptionMap& previous) {
    OptionMap changes = next.options;
    // What the previous configuration set and this one doesn't is cleared.
    for (const auto& [key, value] : previous) changes.try_emplace(key, "");
    TRY(Config::change_options(changes));
    applied_.replace(std::move(next));
    return ok();
}

Json ControlPlane::relays() const {
    return applied_.lock()->relays;
}

std::vector<std::string> ControlPlane::relay_addresses() const {
    std::vector<std::string> addresses;
    const auto applied = applied_.lock();
    for (const Json& relay : applied->relays) {
        if (std::string address = text_at(relay, "public_addr"); !address.empty())
            addresses.push_back(std::move(address));
    }
    return addresses;
}

Json ControlPlane::policy() const {
    Json policy(applied_.lock()->options);
    policy.erase(vadro_common::config::keys::KEY);
    return policy;
}

Result<Json> ControlPlane::devices() {
    auto answer = TRY(json_of(get_signed_in(fmt::format("/api/v1/devices?limit={}", MOST_DEVICES))));
    TRY(items_of(answer, "device", MOST_DEVICES));
    return answer;
}

Result<HttpResponse> ControlPlane::get_signed_in(std::string_view path) {
    const auto token = session_token();
    if (token.empty()) return fail("not logged in");
    auto answer = send(path, std::nullopt, token);
    // The user may have signed in anew meanwhile, and that session is not the one refused.
    if (answer && answer->status == UNAUTHORIZED && session_token() == token) drop_session();
    return answer;
}

Result<HttpResponse> ControlPlane::send(std::string_view path, std::optional<Json> body, std::string_view token) const {
    const auto base = settings_.lock()->in_force().url;
    if (base.empty()) return fail("the control plane URL is not configured");
    HttpRequest request{.url = base + std::string(path)};
    if (body) request.body = dump_json(*body);
    if (!token.empty()) request.headers.push_back(fmt::format("Authorization: Bearer {}", token));
    return http_request(request);
}

ControlPlane& control_plane() {
    static auto* instance = new ControlPlane;
    return *instance;
}

}  // namespace kelvoran::management
