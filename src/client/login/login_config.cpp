#include "client/login/login_config.h"

#include <algorithm>

#include "common/json.h"
#include "desktop/keyboard_mode.h"
#include "rt/log.h"
#include "vadro_common/built_in.h"
#include "vadro_common/crypto.h"
#include "vadro_common/version.h"

namespace kelvoran::client {
namespace {

namespace crypto = vadro_common::crypto;
using vadro_common::config::Config;
using vadro_common::config::PeerConfig;
using vadro_common::config::PeerInfoSerde;

constexpr char FORCE_ALWAYS_RELAY[] = "force-always-relay";
constexpr char OTHER_SERVER_KEY[] = "other-server-key";

/// The toggles that have a field of their own; any other lives among the options.
constexpr std::pair<std::string_view, bool PeerConfig::*> TOGGLES[] = {
    {"show-remote-cursor", &PeerConfig::show_remote_cursor},
    {"lock-after-session-end", &PeerConfig::lock_after_session_end},
    {"terminal-persistent", &PeerConfig::terminal_persistent},
    {"privacy-mode", &PeerConfig::privacy_mode},
    {"allow_swap_key", &PeerConfig::allow_swap_key},
    {"disable-audio", &PeerConfig::disable_audio},
    {"disable-clipboard", &PeerConfig::disable_clipboard},
    {"enable-file-copy-paste", &PeerConfig::enable_file_copy_paste},
    {"show-quality-monitor", &PeerConfig::show_quality_monitor},
    {"follow-remote-cursor", &PeerConfig::follow_remote_cursor},
    {"follow-remote-window", &PeerConfig::follow_remote_window},
    {"view-only", &PeerConfig::view_only},
    {"show-my-cursor", &PeerConfig::show_my_cursor},
};

vadro::KeyboardMode keyboard_mode_named(std::string_view name) {
    if (name == "map") return vadro::Map;
    if (name == "translate") return vadro::Translate;
    if (name == "auto") return vadro::Auto;
    return vadro::Legacy;
}

std::string usable_keyboard_mode(const std::string& stored, const vadro::PeerInfo& peer) {
    const std::string wanted = stored.empty() ? "map" : stored;
    const auto version = vadro_common::get_version_number(peer.version());
    return desktop::is_keyboard_mode_supported(keyboard_mode_named(wanted), version, peer.platform()) ? wanted
                                                                                                      : "legacy";
}

}  // namespace

LoginConfigHandler LoginConfigHandler::for_peer(std::string_view target, vadro::ConnType conn_type) {
    PeerTarget peer = PeerTarget::parse(target, vadro_common::built_in::RENDEZVOUS_KEY);

    LoginConfigHandler login;
    login.id = std::move(peer.id);
    login.alt_server = std::move(peer.alt_server);
    login.conn_type = conn_type;
    login.config = PeerConfig::load(login.id);
    login.remember = !login.config.password.empty();
    login.session_id = std::max<std::uint64_t>(crypto::random_u64(), 1);

    const bool proxied = Config::get_network_type() == vadro_common::config::NetworkKind::Proxied;
    login.user_forced_relay = peer.relay_requested || login.get_option(FORCE_ALWAYS_RELAY) == "Y";
    login.policy_relay = login.user_forced_relay || proxied;
    login.force_relay = login.policy_relay || vadro_common::config::use_ws();

    if (login.alt_server && login.alt_server->key.empty()) {
        login.alt_server->key = login.get_option(OTHER_SERVER_KEY);
    }
    return login;
}

bool LoginConfigHandler::is_version_at_least(std::string_view oldest) const {
    return version >= vadro_common::get_version_number(oldest);
}

const vadro::Features& LoginConfigHandler::features() const {
    return peer_features ? *peer_features : vadro::Features::default_instance();
}

std::string LoginConfigHandler::get_option(std::string_view key) const {
    const auto option = config.options.find(key);
    return option == config.options.end() ? std::string() : option->second;
}

bool LoginConfigHandler::get_toggle_option(std::string_view key) const {
    for (const auto& [name, field] : TOGGLES) {
        if (name == key) return config.*field;
    }
    return !get_option(key).empty();
}

std::string LoginConfigHandler::get_remote_dir() const {
    const auto by_user = parse_json(get_option("remote_dir")).value_or(Json());
    const bool well_formed =
        by_user.is_object() && std::ranges::all_of(by_user, [](const auto& dir) { return dir.is_string(); });
    return well_formed ? by_user.value(config.info.username, "") : "";
}

std::optional<LoginConfigHandler::Resolution> LoginConfigHandler::get_custom_resolution(int display) const {
    const auto entry = config.custom_resolutions.find(std::to_string(display));
    return entry == config.custom_resolutions.end() ? std::nullopt : std::optional(entry->second);
}

void LoginConfigHandler::update_config(const std::function<void(PeerConfig&)>& change) {
    config = PeerConfig::load(id);
    change(config);
    config.store(id);
}

void LoginConfigHandler::set_option(std::string_view key, std::string_view value) {
    if (get_option(key) != value) {
        update_config([&](PeerConfig& stored) { stored.options[std::string(key)] = value; });
    }
}

void LoginConfigHandler::set_custom_resolution(int display, std::optional<Resolution> resolution) {
    if (get_custom_resolution(display) == resolution) return;
    update_config([&](PeerConfig& stored) {
        if (resolution) {
            stored.custom_resolutions[std::to_string(display)] = *resolution;
        } else {
            stored.custom_resolutions.erase(std::to_string(display));
        }
    });
}

void LoginConfigHandler::handle_peer_info(const vadro::PeerInfo& peer) {
    if (!peer.version().empty()) {
        version = vadro_common::get_version_number(peer.version());
    }
    peer_features = peer.has_features() ? std::optional(peer.features()) : std::nullopt;
    peer_encoding = peer.encoding();
    LOG_INFO("peer info supported_encoding:{}", peer_encoding.ShortDebugString());

    update_config([&](PeerConfig& stored) {
        stored.info = PeerInfoSerde::described(peer.username(), peer.hostname(), peer.platform());
        stored.keyboard_mode = usable_keyboard_mode(stored.keyboard_mode, peer);
        update_remembered_password(stored.password);
        if (alt_server && alt_server->server != PUBLIC_SERVER) {
            stored.options[OTHER_SERVER_KEY] = alt_server->key;
        }
        if (user_forced_relay) {
            stored.options[FORCE_ALWAYS_RELAY] = "Y";
        }
    });
}

void LoginConfigHandler::update_remembered_password(Bytes& remembered) const {
    const auto* shared = std::get_if<password_origin::SharedBookPassword>(&password_origin);
    const auto* personal = std::get_if<password_origin::AddressBookHash>(&password_origin);

    if (remember) {
        // A shared password belongs to whoever shares it, who may take it back.
        const bool is_shared = shared && password == crypto::view(crypto::sha256({shared->password, hash.salt()}));
        if (!password.empty() && password != remembered && !is_shared) {
            LOG_DEBUG("remember password of {}", id);
            remembered = password;
        }
    } else if (personal && !password.empty() && personal->hash == password) {
        LOG_DEBUG("save ab password of {} to recent", id);
        remembered = password;
    } else if (!remembered.empty()) {
        LOG_DEBUG("remove password of {}", id);
        remembered.clear();
    }
}

}  // namespace kelvoran::client
