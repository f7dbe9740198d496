#include "vadro_common/config/config.h"

#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"
#include "vadro_common/config/store.h"

namespace vadro_common::config {

namespace fs = std::filesystem;

/// Inside the configuration folder, for the sockets of a session without a runtime folder.
constexpr std::string_view IPC_FOLDER = "ipc";

// Options.

std::string Config::get_option(std::string_view key) {
    return store().settings.option(key);
}

bool Config::get_bool_option(std::string_view key) {
    return option2bool(key, get_option(key));
}

OptionMap Config::get_options() {
    return store().settings.options();
}

Result<void> Config::set_option(std::string_view key, std::string_view value) {
    return store().settings.set_option(key, value);
}

Result<void> Config::set_options(OptionMap options) {
    return store().settings.set_options(std::move(options));
}

Result<void> Config::change_options(const OptionMap& changes) {
    return store().settings.change_options(changes);
}

bool option2bool(std::string_view key, std::string_view value) {
    const bool is_opt_in = key.starts_with("allow-") || key == keys::STOP_SERVICE || key == keys::DIRECT_SERVER ||
                           key == keys::FORCE_ALWAYS_RELAY;
    return is_opt_in ? value == "Y" : value != "N";
}

std::string get_builtin_option(std::string_view key) {
    return value_or_empty(store().presets.builtin, key);
}

std::string get_hard_setting(std::string_view key) {
    return value_or_empty(store().presets.hard, key);
}

std::string get_app_name() {
    return store().folder.app_name;
}

bool is_custom_client() {
    return get_app_name() != "Kelvoran";
}

bool is_disable_tcp_listen() {
    return get_hard_setting(keys::DISABLE_TCP_LISTEN) == "Y";
}

bool use_ws() {
    return Config::get_bool_option(keys::ALLOW_WEBSOCKET);
}

// Identity.

Config Config::get() {
    return store().identity.get();
}

bool Config::set(Config record) {
    return store().identity.set(std::move(record));
}

std::string Config::get_id() {
    return store().identity.id();
}

void Config::set_id(std::string_view id) {
    store().identity.set_id(id);
}

KeyPair Config::get_key_pair() {
    return store().identity.key_pair();
}

std::optional<Bytes> Config::get_cached_pk() {
    return store().identity.cached_pk();
}

bool Config::get_key_confirmed() {
    return store().identity.key_confirmed();
}

void Config::set_key_confirmed(bool confirmed) {
    store().identity.set_key_confirmed(confirmed);
}

bool Config::get_host_key_confirmed(std::string_view host) {
    return store().identity.host_key_confirmed(host);
}

void Config::set_host_key_confirmed(std::string_view host, bool confirmed) {
    store().identity.set_host_key_confirmed(host, confirmed);
}

// Passwords.

bool Config::set_permanent_password(std::string_view password) {
    return store().identity.set_permanent_password(password);
}

std::optional<SettingsDamage> Config::damage() {
    return store().identity.damage();
}

bool Config::has_permanent_password() {
    return store().identity.has_permanent_password();
}

bool Config::is_using_preset_password() {
    return store().identity.local_password().storage.empty() && has_usable_preset_password();
}

bool Config::has_usable_preset_password() {
    return store().identity.has_usable_preset_password();
}

bool Config::is_disable_change_permanent_password() {
    return store().presets.is_on(keys::DISABLE_CHANGE_PERMANENT_PASSWORD);
}

StorageAndSalt Config::get_local_permanent_password_storage_and_salt() {
    return store().identity.local_password();
}

StorageAndSalt Config::get_preset_password_storage_and_salt() {
    return store().presets.password();
}

std::string Config::get_effective_permanent_password_salt() {
    return store().identity.effective_salt();
}

std::optional<crypto::Digest> Config::get_permanent_password_h1(std::string_view announced_salt) {
    return store().identity.permanent_password_h1(announced_salt);
}

std::string Config::get_salt() {
    return store().identity.salt();
}

bool Config::set_salt(std::string_view salt) {
    return store().identity.set_salt(salt);
}

std::string Config::get_auto_password_with_chars(std::size_t length, std::string_view alphabet) {
    std::string password(length, '\0');
    for (char& c : password) c = alphabet[crypto::random_below(static_cast<std::uint32_t>(alphabet.size()))];
    return password;
}

std::string Config::get_unlock_pin() {
    return store().settings.unlock_pin();
}

Result<void> Config::set_unlock_pin(std::string_view pin) {
    return store().settings.set_unlock_pin(pin);
}

// The network.

std::string Config::get_rendezvous_server() {
    return store().settings.rendezvous_server();
}

std::vector<std::string> Config::get_rendezvous_servers() {
    return store().settings.rendezvous_servers();
}

void Config::update_latency(std::string_view server, std::int64_t latency) {
    store().settings.update_latency(server, latency);
}

void Config::reset_online() {
    store().settings.reset_online();
}

std::int64_t get_online_state() {
    return store().settings.online_state();
}

std::int32_t Config::get_nat_type() {
    return store().settings.nat_type();
}

void Config::set_nat_type(std::int32_t nat_type) {
    store().settings.set_nat_type(nat_type);
}

std::int32_t Config::get_serial() {
    return store().settings.serial();
}

bool Config::no_register_device() {
    return get_builtin_option(keys::REGISTER_DEVICE) == "N";
}

NetworkKind Config::get_network_type() {
    return get_socks() ? NetworkKind::Proxied : NetworkKind::Direct;
}

std::optional<Socks5Server> Config::get_socks() {
    return store().settings.socks();
}

Result<void> Config::set_socks(std::optional<Socks5Server> socks) {
    return store().settings.set_socks(std::move(socks));
}

// Paths.

fs::path Config::path(const fs::path& name) {
    return store().folder.path(name);
}

fs::path Config::file_(std::string_view suffix) {
    return store().folder.file(suffix);
}

fs::path Config::log_path() {
    const fs::path state = platform::state_dir();
    return state.empty() ? state : state / get_app_name() / "log";
}

fs::path Config::get_home() {
    std::error_code ignored;
    fs::path home = platform::home_dir();
    if (home.empty()) home = fs::current_path(ignored);
    if (home.empty()) home = fs::temp_directory_path(ignored);
    return home.empty() ? "/tmp" : home;
}

std::string Config::ipc_path(std::string_view postfix) {
    const std::string folder = ipc_parent_dir_for_uid(::geteuid(), postfix);
    return folder.empty() ? folder : fmt::format("{}/ipc{}", folder, postfix);
}

std::string ipc_parent_dir_for_uid(std::uint32_t uid, std::string_view postfix) {
    const bool is_shared = postfix == "_service" || postfix.starts_with("_uinput_");
    if (is_shared) return fmt::format("/tmp/{}-service", get_app_name());
    // Any user may make a folder in /tmp first, and would then keep this user's program from starting. The
    // configuration folder is the user's alone, and is there even where the session provides no runtime folder.
    if (uid != ::geteuid()) {
        const fs::path home = platform::home_dir_of(uid);
        return home.empty() ? "" : Folder::of_application(home / ".config", get_app_name()).path(IPC_FOLDER).native();
    }
    if (const fs::path runtime = platform::runtime_dir(); !runtime.empty()) return (runtime / get_app_name()).native();
    return Config::path(IPC_FOLDER).native();
}

// The settings record as a whole.

Config2 Config2::get() {
    return store().settings.get();
}

Result<bool> Config2::set(Config2 record) {
    return store().settings.set(std::move(record));
}

Result<Config2> Config2::get_for_sync() {
    return store().settings.get_for_sync();
}

std::optional<SettingsDamage> Config2::damage() {
    return store().settings.damage();
}

std::optional<SettingsDamage> Config2::unfollowed_link() {
    return store().settings.unfollowed_link();
}

bool Config2::accept_damage() {
    return store().settings.accept_damage();
}

Result<TrustedDeviceStores> Config2::get_trusted_device_stores() {
    return store().settings.trusted_device_stores();
}

Result<bool> Config2::has_trusted_devices_v2() {
    return store().settings.has_trusted_devices_v2();
}

Result<void> Config2::set_trusted_devices_v2(std::string grants) {
    Config2 record;
    if (!grants.empty()) record.trusted_devices_v2 = GrantsField{.text = std::move(grants)};
    return sync_trusted_devices(record);
}

Result<void> Config2::sync_trusted_devices(const Config2& record) {
    return store().settings.sync_trusted_devices(record);
}

bool SpentSteps::contains(std::int64_t step) const {
    return std::ranges::find(steps, step) != steps.end();
}

void SpentSteps::add(std::int64_t step) {
    steps.push_back(step);
    if (steps.size() > KEPT) steps.erase(steps.begin(), steps.end() - KEPT);
}

Result<SpentSteps> Config2::get_spent_2fa_steps(std::string_view secret) {
    return store().settings.spent_2fa_steps(secret);
}

Result<void> Config2::note_spent_2fa_step(std::string_view secret, std::int64_t step, std::int64_t oldest) {
    return store().settings.note_spent_2fa_step(secret, step, oldest);
}

// The other records.

std::string LocalConfig::get_option(std::string_view key) {
    return store().local.option(key);
}

Result<void> LocalConfig::set_option(std::string_view key, std::string_view value) {
    return store().local.set_option(key, value);
}

std::string LocalConfig::get_option_from_file(std::string_view key) {
    return store().local.option_from_file(key);
}

std::optional<SettingsDamage> LocalConfig::damage() {
    return store().local.damage();
}

std::string Status::get(std::string_view key) {
    return store().status.get(key);
}

void Status::set(std::string_view key, std::string_view value) {
    store().status.set(key, value);
}

std::string UserDefaultConfig::read(std::string_view key) {
    return store().display_defaults.read(key);
}

PeerConfig PeerConfig::load(std::string_view id) {
    return config::store().peers.load(id);
}

void PeerConfig::store(std::string_view id) const {
    config::store().peers.store(id, *this);
}

fs::path PeerConfig::path(std::string_view id) {
    return config::store().folder.peer_file(id);
}

Result<std::string> PeerConfig::get_trusted_device_v2(std::string_view id) {
    return config::store().peers.trusted_device(id);
}

Result<void> PeerConfig::set_trusted_device_v2(std::string_view id, std::string credential, PeerInfoSerde info) {
    return config::store().peers.set_trusted_device(id, std::move(credential), std::move(info));
}

}  // namespace vadro_common::config

Bytes vadro_common::get_uuid() {
    return config::store().identity.uuid();
}
